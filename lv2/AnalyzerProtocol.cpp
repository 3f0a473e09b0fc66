/*
 * Turns analyzer messages into LV2 atom objects and back. AnalyzerUrids maps the URIs once, and
 * writers and reader use the same ids, so both ends agree on types and keys. Each writer first
 * checks that the whole message fits the forge, then puts an optional time stamp and the object
 * into it. The reader picks a branch by object type and checks each value's type and size before
 * casting. The Bare functions run a writer on a temporary forge over the caller's buffer, without
 * a stamp.
 */
#include "lv2/AnalyzerProtocol.h"

#include <lv2/atom/util.h>

#include <string>

namespace quenvar_lv2 {

namespace {

constexpr int ColumnFields = 8;
// Catches a field added to AnalyzerColumn, but not a change in the order of its fields.
static_assert(sizeof(AnalyzerColumn) == ColumnFields * sizeof(float));

// This order is the wire order. FromFloats fills the struct by position, so the fields'
// declaration order must match the order named here, or values swap places without an error.
void ToFloats(const AnalyzerColumn& c, float (&v)[ColumnFields])
{
    const float values[ColumnFields] = {c.attackEnvelope, c.sustainEnvelope, c.attackFast,  c.attackSlow,
                                        c.sustainFast,    c.sustainSlow,     c.attackRatio, c.sustainRatio};
    for (int k = 0; k < ColumnFields; ++k) v[k] = values[k];
}

AnalyzerColumn FromFloats(const float* v)
{
    return AnalyzerColumn{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

// A forge without a buffer counts as full, so the writers refuse it. The offset test keeps the
// unsigned subtraction from wrapping round to a huge size.
std::uint32_t Free(const LV2_Atom_Forge& forge)
{
    return forge.buf == nullptr || forge.offset > forge.size ? 0 : forge.size - forge.offset;
}

// frames < 0: a bare atom, not an event.
bool Stamp(LV2_Atom_Forge& forge, std::int64_t frames)
{
    return frames < 0 || lv2_atom_forge_frame_time(&forge, frames) != 0;
}

// The forge's size check is per write: a message is only started once all of it fits.
std::uint32_t EventBytes(std::uint32_t bodyBytes, std::int64_t frames)
{
    // Atoms in a sequence start on 8-byte boundaries, so the padded size is what counts. A levels
    // event at frames 0 takes 8 for the stamp plus 16 + 40 for the object, 64 bytes.
    const std::uint32_t atom = lv2_atom_pad_size(static_cast<std::uint32_t>(sizeof(LV2_Atom_Object)) + bodyBytes);
    return (frames < 0 ? 0 : static_cast<std::uint32_t>(sizeof(std::int64_t))) + atom;
}

// Covers the key, the context and the header of the value's atom, 16 bytes; the value itself comes
// on top.
constexpr std::uint32_t PropertyHeader = sizeof(LV2_Atom_Property_Body);
// Each 8 is one padded scalar: the Long fills it, the Int uses 4 bytes and 4 of padding. In all 16
// + 8 + 16 + 8 + 16 + 8 + 32 = 104 bytes.
constexpr std::uint32_t ColumnBody =
    PropertyHeader + 8 + PropertyHeader + 8 + PropertyHeader +
    static_cast<std::uint32_t>(sizeof(LV2_Atom_Vector_Body)) + ColumnFields * static_cast<std::uint32_t>(sizeof(float));
// One Int property, 16 + 8 = 24 bytes; the rate message has the same shape and uses this size too.
constexpr std::uint32_t FlagsBody = PropertyHeader + 8;
constexpr int LevelFields = 4;
static_assert(sizeof(LevelPoint) == LevelFields * sizeof(float));
constexpr std::uint32_t LevelsBody = PropertyHeader + static_cast<std::uint32_t>(sizeof(LV2_Atom_Vector_Body)) +
                                     LevelFields * static_cast<std::uint32_t>(sizeof(float));

LV2_URID Map(LV2_URID_Map* map, const char* uri)
{
    return map->map(map->handle, uri);
}

LV2_URID MapAnalyzer(LV2_URID_Map* map, const char* name)
{
    // The temporary string lives until the map call returns. Building it may allocate, so this
    // belongs in set-up and not in run().
    return Map(map, (std::string(AnalyzerPrefix) + name).c_str());
}

} // namespace

AnalyzerUrids::AnalyzerUrids(LV2_URID_Map* uridMap) : map(uridMap)
{
    // Without a map every id stays 0, which LV2 reserves as invalid; the reader then yields None
    // and the Bare functions return 0.
    if (map == nullptr) return;
    eventTransfer = Map(map, LV2_ATOM__eventTransfer);
    sequence = Map(map, LV2_ATOM__Sequence);
    object = Map(map, LV2_ATOM__Object);
    longType = Map(map, LV2_ATOM__Long);
    intType = Map(map, LV2_ATOM__Int);
    floatType = Map(map, LV2_ATOM__Float);
    vector = Map(map, LV2_ATOM__Vector);
    column = MapAnalyzer(map, "Column");
    sequenceNumber = MapAnalyzer(map, "sequence");
    index = MapAnalyzer(map, "index");
    values = MapAnalyzer(map, "values");
    historyRequest = MapAnalyzer(map, "HistoryRequest");
    flagsMessage = MapAnalyzer(map, "Flags");
    flags = MapAnalyzer(map, "flags");
    levels = MapAnalyzer(map, "Levels");
    rateMessage = MapAnalyzer(map, "Rate");
    rate = MapAnalyzer(map, "rate");
}

AnalyzerMessage ReadAnalyzerMessage(const AnalyzerUrids& u, const LV2_Atom* atom)
{
    // The kind is set only after a message has passed its checks. A rejected one may leave other
    // fields filled in, so callers must look at the kind first.
    AnalyzerMessage m;
    if (atom == nullptr || u.object == 0 || atom->type != u.object || atom->size < sizeof(LV2_Atom_Object_Body))
        return m;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
    if (object->body.otype == u.historyRequest) {
        m.kind = MessageKind::HistoryRequest;
    } else if (object->body.otype == u.flagsMessage) {
        const LV2_Atom* flags = nullptr;
        // The lookup leaves the pointer alone when the key is absent, hence the null start value.
        // The final 0 ends the argument list.
        lv2_atom_object_get(object, u.flags, &flags, 0);
        if (flags == nullptr || flags->type != u.intType || flags->size != sizeof(std::int32_t)) return m;
        m.flags = reinterpret_cast<const LV2_Atom_Int*>(flags)->body;
        m.kind = MessageKind::Flags;
    } else if (object->body.otype == u.rateMessage) {
        const LV2_Atom* rate = nullptr;
        lv2_atom_object_get(object, u.rate, &rate, 0);
        if (rate == nullptr || rate->type != u.intType || rate->size != sizeof(std::int32_t)) return m;
        m.rate = reinterpret_cast<const LV2_Atom_Int*>(rate)->body;
        // A rate of zero or less is refused, so a Rate message carries a positive number.
        if (m.rate <= 0) return m;
        m.kind = MessageKind::Rate;
    } else if (object->body.otype == u.column) {
        const LV2_Atom* sequence = nullptr;
        const LV2_Atom* index = nullptr;
        const LV2_Atom* values = nullptr;
        // Properties are found by key, so their order in the object does not matter.
        lv2_atom_object_get(object, u.sequenceNumber, &sequence, u.index, &index, u.values, &values, 0);
        if (sequence == nullptr || sequence->type != u.longType || sequence->size != sizeof(std::int64_t)) return m;
        if (index == nullptr || index->type != u.intType || index->size != sizeof(std::int32_t)) return m;
        if (values == nullptr || values->type != u.vector) return m;
        const auto* vector = reinterpret_cast<const LV2_Atom_Vector*>(values);
        // The size must match exactly: 8 bytes of vector header plus 8 floats of 4 make 40.
        // Shorter vectors would be read past their end below.
        if (vector->body.child_type != u.floatType || vector->body.child_size != sizeof(float) ||
            vector->atom.size != sizeof(LV2_Atom_Vector_Body) + ColumnFields * sizeof(float))
            return m;
        m.sequence = reinterpret_cast<const LV2_Atom_Long*>(sequence)->body;
        m.index = reinterpret_cast<const LV2_Atom_Int*>(index)->body;
        // The index names a ring slot, so it must lie from 0 to RingColumns - 1.
        if (m.sequence < 0 || m.index < 0 || m.index >= RingColumns) return m;
        // The floats follow directly after the vector's body header.
        m.column = FromFloats(reinterpret_cast<const float*>(&vector->body + 1));
        m.kind = MessageKind::Column;
    } else if (object->body.otype == u.levels) {
        // Levels share the values key with columns; the object type and the vector length tell
        // them apart. The floats are not checked, as gainDb may be NaN.
        const LV2_Atom* values = nullptr;
        lv2_atom_object_get(object, u.values, &values, 0);
        if (values == nullptr || values->type != u.vector) return m;
        const auto* vector = reinterpret_cast<const LV2_Atom_Vector*>(values);
        if (vector->body.child_type != u.floatType || vector->body.child_size != sizeof(float) ||
            vector->atom.size != sizeof(LV2_Atom_Vector_Body) + LevelFields * sizeof(float))
            return m;
        const auto* v = reinterpret_cast<const float*>(&vector->body + 1);
        m.levels = LevelPoint{v[0], v[1], v[2], v[3]};
        m.kind = MessageKind::Levels;
    }
    return m;
}

namespace {

// A column laid out as the forge builds it from its parts, written in one piece: run()
// sends one every ColumnSpacing frames, and one write costs far less than a dozen calls.
struct ColumnAtom {
    LV2_Atom_Object object;
    LV2_Atom_Property_Body sequenceKey;
    std::int64_t sequence;
    LV2_Atom_Property_Body indexKey;
    std::int32_t index;
    // Fills the Int up to 8 bytes so that the next key is aligned as the forge would place it.
    std::int32_t indexPad;
    LV2_Atom_Property_Body valuesKey;
    LV2_Atom_Vector_Body vector;
    float values[ColumnFields];
};
// Holds only if the compiler adds no padding of its own: 16 + 104 = 120 bytes.
static_assert(sizeof(ColumnAtom) == sizeof(LV2_Atom_Object) + ColumnBody);

} // namespace

bool WriteColumn(LV2_Atom_Forge& forge, const AnalyzerUrids& u, std::int64_t frames, std::int64_t sequence,
                 std::int32_t index, const AnalyzerColumn& column)
{
    // Checked before the stamp goes out, since a stamp without its atom would corrupt the
    // sequence.
    if (Free(forge) < EventBytes(ColumnBody, frames)) return false;
    ColumnAtom a;
    // An atom's size leaves out its own 8-byte header, so 120 bytes are recorded as 112.
    a.object = {{sizeof(ColumnAtom) - sizeof(LV2_Atom), u.object}, {0, u.column}};
    a.sequenceKey = {u.sequenceNumber, 0, {sizeof(std::int64_t), u.longType}};
    a.sequence = sequence;
    a.indexKey = {u.index, 0, {sizeof(std::int32_t), u.intType}};
    a.index = index;
    // Set so that no uninitialised bytes are sent.
    a.indexPad = 0;
    a.valuesKey = {u.values, 0, {sizeof(LV2_Atom_Vector_Body) + sizeof a.values, u.vector}};
    a.vector = {sizeof(float), u.floatType};
    ToFloats(column, a.values);
    return Stamp(forge, frames) && lv2_atom_forge_write(&forge, &a, sizeof a) != 0;
}

namespace {

// The same one-piece layout as ColumnAtom, with a single property: 16 + 16 + 8 + 16 = 56 bytes.
struct LevelsAtom {
    LV2_Atom_Object object;
    LV2_Atom_Property_Body valuesKey;
    LV2_Atom_Vector_Body vector;
    float values[LevelFields];
};
static_assert(sizeof(LevelsAtom) == sizeof(LV2_Atom_Object) + LevelsBody);

} // namespace

bool WriteLevels(LV2_Atom_Forge& forge, const AnalyzerUrids& u, std::int64_t frames, const LevelPoint& levels)
{
    if (Free(forge) < EventBytes(LevelsBody, frames)) return false;
    LevelsAtom a;
    a.object = {{sizeof(LevelsAtom) - sizeof(LV2_Atom), u.object}, {0, u.levels}};
    a.valuesKey = {u.values, 0, {sizeof(LV2_Atom_Vector_Body) + sizeof a.values, u.vector}};
    a.vector = {sizeof(float), u.floatType};
    // This order must match the reader, which fills LevelPoint by position.
    a.values[0] = levels.inputPeak;
    a.values[1] = levels.outputPeak;
    a.values[2] = levels.gainDb;
    a.values[3] = levels.ceilingReductionDb;
    return Stamp(forge, frames) && lv2_atom_forge_write(&forge, &a, sizeof a) != 0;
}

bool WriteFlags(LV2_Atom_Forge& forge, const AnalyzerUrids& u, std::int64_t frames, std::int32_t flags)
{
    if (Free(forge) < EventBytes(FlagsBody, frames)) return false;
    LV2_Atom_Forge_Frame frame;
    if (!Stamp(forge, frames) || lv2_atom_forge_object(&forge, &frame, 0, u.flagsMessage) == 0) return false;
    // The results of these calls can be ignored because the room for them was checked above.
    lv2_atom_forge_key(&forge, u.flags);
    lv2_atom_forge_int(&forge, flags);
    // Takes the local frame off the forge's stack; left there, later writes would follow a pointer
    // to a dead variable.
    lv2_atom_forge_pop(&forge, &frame);
    return true;
}

bool WriteRate(LV2_Atom_Forge& forge, const AnalyzerUrids& u, std::int64_t frames, std::int32_t rate)
{
    if (Free(forge) < EventBytes(FlagsBody, frames)) return false;
    LV2_Atom_Forge_Frame frame;
    if (!Stamp(forge, frames) || lv2_atom_forge_object(&forge, &frame, 0, u.rateMessage) == 0) return false;
    lv2_atom_forge_key(&forge, u.rate);
    lv2_atom_forge_int(&forge, rate);
    lv2_atom_forge_pop(&forge, &frame);
    return true;
}

bool WriteHistoryRequest(LV2_Atom_Forge& forge, const AnalyzerUrids& u, std::int64_t frames)
{
    // An object without properties: 16 bytes, or 24 with a stamp.
    if (Free(forge) < EventBytes(0, frames)) return false;
    LV2_Atom_Forge_Frame frame;
    if (!Stamp(forge, frames) || lv2_atom_forge_object(&forge, &frame, 0, u.historyRequest) == 0) return false;
    lv2_atom_forge_pop(&forge, &frame);
    return true;
}

std::uint32_t ColumnEventBytes(const AnalyzerUrids&)
{
    // Any frame number from 0 up counts the stamp: 8 + 120 = 128 bytes.
    return EventBytes(ColumnBody, 0);
}

namespace {

// The atom starts at the beginning of the buffer, so its header there gives the size to return: 16
// bytes for a history request, 40 for flags. The buffer must be aligned for an atom.
template <typename Write>
std::uint32_t Bare(const AnalyzerUrids& u, void* buffer, std::uint32_t capacity, Write write)
{
    if (u.map == nullptr) return 0;
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, u.map);
    lv2_atom_forge_set_buffer(&forge, static_cast<std::uint8_t*>(buffer), capacity);
    if (!write(forge)) return 0;
    return lv2_atom_total_size(static_cast<const LV2_Atom*>(buffer));
}

} // namespace

std::uint32_t BareHistoryRequest(const AnalyzerUrids& u, void* buffer, std::uint32_t capacity)
{
    // The frame number -1 asks the writer for an atom without a stamp.
    return Bare(u, buffer, capacity, [&](LV2_Atom_Forge& f) { return WriteHistoryRequest(f, u, -1); });
}

std::uint32_t BareFlags(const AnalyzerUrids& u, std::int32_t flags, void* buffer, std::uint32_t capacity)
{
    return Bare(u, buffer, capacity, [&](LV2_Atom_Forge& f) { return WriteFlags(f, u, -1, flags); });
}

} // namespace quenvar_lv2
