#pragma once

// How the plug-ins and their UIs talk, in atoms only, so that it works for UIs in another
// process or behind a bridge: the plug-in sends its levels every LevelPointSeconds and
// (stereo) each analyzer column on its notify port as it is recorded; the stereo UI asks
// once for the history it missed, and tells the plug-in its key flags, on the control
// port. Both ends share this file.
//
//   Levels  { values: Vector of 4 Float (LevelPoint's fields, in order) }
//   Column  { sequence: Long (columns recorded before it), index: Int (its slot in the
//             ring), values: Vector of 8 Float (AnalyzerColumn's fields, in order) }
//   HistoryRequest {}               UI -> plug-in: send the ring again, oldest first
//   Flags   { flags: Int }          both ways: the analyzer's key flags
//   Rate    { rate: Int }           plug-in -> UI, with the flags: its sample rate in Hz,
//                                   for the time the analyzer's columns span

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <limits>

#include "analyzer/AnalyzerRing.h"

namespace quenvar_lv2 {

inline constexpr const char* AnalyzerPrefix = "urn:quenvar:analyzer#";

struct AnalyzerUrids {
    LV2_URID eventTransfer = 0, sequence = 0, object = 0, longType = 0, intType = 0, floatType = 0, vector = 0;
    LV2_URID_Map* map = nullptr;
    LV2_URID column = 0, sequenceNumber = 0, index = 0, values = 0, historyRequest = 0, flagsMessage = 0, flags = 0;
    LV2_URID levels = 0, rateMessage = 0, rate = 0;

    explicit AnalyzerUrids(LV2_URID_Map* uridMap);
};

// What the plug-in measured over one stretch of LevelPointSeconds: the peaks of its input
// (delayed as its output is) and of its output over every channel, at full scale 1; the
// gain between them in dB (NaN where the input was silent); and how far the output
// ceiling pulled the level down, in dB (0 or more).
inline constexpr double LevelPointSeconds = 0.010;
struct LevelPoint {
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    float gainDb = std::numeric_limits<float>::quiet_NaN();
    float ceilingReductionDb = 0.0f;
};

enum class MessageKind { None, Column, HistoryRequest, Flags, Levels, Rate };

struct AnalyzerMessage {
    MessageKind kind = MessageKind::None;
    std::int64_t sequence = 0;
    std::int32_t index = 0;
    AnalyzerColumn column{};
    std::int32_t flags = 0;
    LevelPoint levels{};
    std::int32_t rate = 0;
};

// Reads one message; kind None for anything else, or for a column out of shape.
// Allocates nothing: the plug-in calls it in run().
AnalyzerMessage ReadAnalyzerMessage(const AnalyzerUrids& urids, const LV2_Atom* atom);

// Each writes one complete message at the forge's position (an event at `frames` in a
// sequence being forged, or a bare atom), or nothing and false when it does not fit.
bool WriteColumn(LV2_Atom_Forge& forge, const AnalyzerUrids& urids, std::int64_t frames, std::int64_t sequence,
                 std::int32_t index, const AnalyzerColumn& column);
bool WriteFlags(LV2_Atom_Forge& forge, const AnalyzerUrids& urids, std::int64_t frames, std::int32_t flags);
bool WriteHistoryRequest(LV2_Atom_Forge& forge, const AnalyzerUrids& urids, std::int64_t frames);
bool WriteLevels(LV2_Atom_Forge& forge, const AnalyzerUrids& urids, std::int64_t frames, const LevelPoint& levels);
bool WriteRate(LV2_Atom_Forge& forge, const AnalyzerUrids& urids, std::int64_t frames, std::int32_t rate);

// The bytes one column event takes in a sequence, its time stamp included.
std::uint32_t ColumnEventBytes(const AnalyzerUrids& urids);

// What the UI sends: a bare atom in `buffer` for the host's write function (format
// eventTransfer); returns its total size, 0 if the buffer is too small.
std::uint32_t BareHistoryRequest(const AnalyzerUrids& urids, void* buffer, std::uint32_t capacity);
std::uint32_t BareFlags(const AnalyzerUrids& urids, std::int32_t flags, void* buffer, std::uint32_t capacity);

} // namespace quenvar_lv2
