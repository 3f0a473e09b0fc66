// The stereo plug-in's analyzer columns on their way to the UI through atoms alone: every
// column the machine records arrives, once and in order, at the slot it has in the
// machine's ring, and the UI's view draws the same pixels as the painter does on the
// machine's own history; a UI opened late asks for the history and catches up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Lv2Atoms.h"
#include "Lv2Host.h"
#include "PluginSession.h"
#include "analyzer/AnalyzerCanvas.h"
#include "analyzer/PixelCanvas.h"
#include "lv2/AnalyzerProtocol.h"
#include "lv2/ui/AnalyzerView.h"
#include "signals/DrumLoop.h"
#include "tests/support/MachineFixture.h"

using namespace quenvar_lv2;

namespace {

// One recorded column, in the same form whether read from the machine's ring or from an atom, so
// the two streams can be compared item by item. The sequence number goes on rising while the index
// wraps with the ring: column 1024 lies in slot 0 again.
struct Received {
    std::int64_t sequence;
    int index;
    AnalyzerColumn column;
};

bool SameColumn(const AnalyzerColumn& a, const AnalyzerColumn& b)
{
    // Compares bytes, so 0.0 and -0.0 differ and a NaN equals an identical NaN. This relies on the
    // struct being eight floats with no padding between them.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The machine driven directly, in the plug-in's chunks, with the painter drawing its
// history onto pixels after every host block, as the window would on a timer.
class DirectMachine {
public:
    DirectMachine(int attackByte, int sustainByte)
        : pixels(static_cast<std::size_t>(AnalyzerView::StrideWords) * AnalyzerView::Height),
          canvas(pixels.data(), AnalyzerView::Width, AnalyzerView::Height, AnalyzerView::StrideWords)
    {
        machine.Start(attackByte, sustainByte);
        canvas.Clear();
    }
    // Returns the columns the block recorded.
    std::vector<Received> Run(const float* frames, std::size_t n)
    {
        // The machine processes in place, so it works on a copy and the caller's interleaved
        // frames stay as they are for the plug-in's run.
        std::vector<Received> recorded;
        std::vector<float> buffer(frames, frames + 2 * n);
        // The plug-in gets the same frames unscaled, while the machine driven directly needs them
        // at its own full scale of 32768. A power of two changes only the exponent, so the scaling
        // costs no precision.
        for (float& s : buffer) s *= 32768.0f;
        for (std::size_t done = 0; done < n; done += 1024) {
            const int chunk = static_cast<int>(std::min<std::size_t>(1024, n - done));
            machine->ProcessStereo(buffer.data() + 2 * done, chunk, 3);
            const AnalyzerHistory& h = machine->shaper.analyzer;
            // Walks from the last slot read up to the writer's. Equal positions mean nothing new,
            // so a chunk must record fewer columns than the ring holds, or a whole lap would go
            // unseen; reading after every chunk instead of every block keeps the steps short.
            for (int w = h.ringWrite.load(); position != w; position = NextColumn(position))
                recorded.push_back(Received{count++, position, h.analyzerRing.columns[position]});
        }
        // Painted once per host block, not per chunk, to keep step with the views, which the test
        // also paints once per block.
        PaintAnalyzer(machine->shaper.analyzer, machine->analyzerFlags, canvas, AnalyzerView::Width,
                      AnalyzerView::Height);
        return recorded;
    }

    TestMachine machine;
    // Must stay declared before canvas, which is constructed on this vector's data pointer.
    std::vector<std::uint32_t> pixels;
    PixelCanvas canvas;
    // The next ring slot to read; it wraps, while count below goes on as the sequence number of
    // the next column.
    int position = 0;
    std::int64_t count = 0;
};

// Feeds the columns of a block's events to a view; returns them.
std::vector<Received> Deliver(const AnalyzerUrids& urids, const PluginSession::Events& events, AnalyzerView& view)
{
    std::vector<Received> got;
    for (const auto& e : events) {
        const AnalyzerMessage m = ReadAnalyzerMessage(urids, AsAtom(e));
        if (m.kind == MessageKind::Flags) view.SetFlags(m.flags);
        if (m.kind != MessageKind::Column) continue;
        // Columns the view may ignore are returned as well, so the caller checks what was sent and
        // not just what the view kept.
        got.push_back(Received{m.sequence, m.index, m.column});
        view.Receive(m.sequence, m.index, m.column);
    }
    return got;
}

// Both canvases must have the same size, since a's alone bounds the loops. firstX and firstY are
// written only when a difference is found, the topmost row first.
bool SamePixels(const PixelCanvas& a, const PixelCanvas& b, int& firstX, int& firstY)
{
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y)) {
                firstX = x;
                firstY = y;
                return false;
            }
    return true;
}

// White is the background, so this tells a drawn canvas from an empty one; each comparison adds 0
// or 1.
int CountNonWhite(const PixelCanvas& c)
{
    int n = 0;
    for (int y = 0; y < c.Height(); ++y)
        for (int x = 0; x < c.Width(); ++x) n += c.Pixel(x, y) != 0xFFFFFF;
    return n;
}

} // namespace

TEST(Lv2AnalyzerStream, ColumnsSentAreTheMachinesAndDrawnAsItsWindowDraws)
{
    const struct {
        int block;
        std::uint32_t notifyBytes; // the host's buffer for the notify port
        int lateAfterBlocks;       // when the second UI opens
    } rows[] = {
        {512, 65536, 150},  {512, 65536, 400}, // after the ring has come round
        {256, 2048, 700},                      // a small buffer: columns wait for the next runs
        {1024, 16384, 100}, {100, 65536, 1900},
    };
    const DrumLoop loop = SynthesizeDrumLoop();
    const std::size_t frames = loop.frames.size() / 2;
    Lv2Host host;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "block " << r.block << ", notify buffer " << r.notifyBytes);
        UridMap map;
        const AnalyzerUrids urids(&map.map);
        PluginSession session(host, map, true, 44100, r.notifyBytes);
        ASSERT_NE(session.instance, nullptr);
        session.controls[int(ControlId::Attack)] = 40;
        session.controls[int(ControlId::Sustain)] = -20;
        DirectMachine direct(104, 44);

        AnalyzerView early, late;
        bool lateOpen = false;
        std::vector<Received> expected, toEarly, toLate;
        std::size_t recordedAtRequest = 0;
        int blocks = 0;
        // The drum loop twice over: more columns than the ring holds.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t done = 0; done < frames; done += r.block, ++blocks) {
                const std::size_t n = std::min<std::size_t>(r.block, frames - done);
                if (blocks == r.lateAfterBlocks) {
                    std::uint64_t request[8];
                    ASSERT_GT(BareHistoryRequest(urids, request, sizeof request), 0u);
                    ASSERT_TRUE(session.Queue(reinterpret_cast<const LV2_Atom*>(request)));
                    lateOpen = true;
                }
                const PluginSession::Events events = session.Run(&loop.frames[2 * done], n);
                const std::vector<Received> recorded = direct.Run(&loop.frames[2 * done], n);
                expected.insert(expected.end(), recorded.begin(), recorded.end());
                if (blocks == r.lateAfterBlocks) recordedAtRequest = expected.size();
                const std::vector<Received> a = Deliver(urids, events, early);
                toEarly.insert(toEarly.end(), a.begin(), a.end());
                early.Paint();
                if (lateOpen) {
                    const std::vector<Received> b = Deliver(urids, events, late);
                    toLate.insert(toLate.end(), b.begin(), b.end());
                    late.Paint();
                }
            }
        }
        ASSERT_GT(expected.size(), static_cast<std::size_t>(RingColumns));
        EXPECT_EQ(session.allocations, 0) << "run() allocated";

        // The early UI: every column, in order, then the late UI's catch-up repeated.
        ASSERT_GE(toEarly.size(), expected.size());
        for (std::size_t k = 0, e = 0; k < toEarly.size() && e < expected.size(); ++k) {
            if (toEarly[k].sequence < static_cast<std::int64_t>(e)) continue; // a repeat for the late UI
            ASSERT_EQ(toEarly[k].sequence, expected[e].sequence) << "column " << e << " missing or out of order";
            EXPECT_EQ(toEarly[k].index, expected[e].index) << e;
            EXPECT_TRUE(SameColumn(toEarly[k].column, expected[e].column)) << e;
            ++e;
        }
        EXPECT_EQ(early.NextSequence(), static_cast<std::int64_t>(expected.size()));
        for (int i = 0; i < RingColumns; ++i)
            ASSERT_TRUE(SameColumn(early.History().analyzerRing.columns[i],
                                   direct.machine->shaper.analyzer.analyzerRing.columns[i]))
                << "slot " << i;
        int x = 0, y = 0;
        EXPECT_TRUE(SamePixels(early.Canvas(), direct.canvas, x, y)) << "first difference at " << x << "," << y;
        EXPECT_GT(CountNonWhite(early.Canvas()), 10000) << "the drums drew curves";

        // The late UI: the ring as it was when it asked, oldest first, then every new column.
        ASSERT_FALSE(toLate.empty());
        const std::int64_t first = toLate.front().sequence;
        EXPECT_EQ(first, std::max<std::int64_t>(0, static_cast<std::int64_t>(recordedAtRequest) - RingColumns))
            << "the oldest column the ring held";
        for (std::size_t k = 0; k < toLate.size(); ++k) {
            const auto s = static_cast<std::size_t>(toLate[k].sequence);
            ASSERT_EQ(toLate[k].sequence, first + static_cast<std::int64_t>(k)) << "in order, no gaps";
            EXPECT_EQ(toLate[k].index, expected[s].index);
            EXPECT_TRUE(SameColumn(toLate[k].column, expected[s].column)) << s;
        }
        EXPECT_EQ(late.NextSequence(), static_cast<std::int64_t>(expected.size()));
        for (int i = 0; i < RingColumns; ++i)
            ASSERT_TRUE(SameColumn(late.History().analyzerRing.columns[i], early.History().analyzerRing.columns[i]))
                << "slot " << i;
        EXPECT_TRUE(SamePixels(late.Canvas(), early.Canvas(), x, y)) << "first difference at " << x << "," << y;
    }
}

// What the UI sends is what the plug-in reads, and the plug-in keeps the flags for the
// next UI, which receives them with the history it asks for.
TEST(Lv2AnalyzerStream, FlagsGoToThePluginAndBackToTheNextUi)
{
    const DrumLoop loop = SynthesizeDrumLoop();
    Lv2Host host;
    // 0 is included because the answer must carry the flags even when none is set.
    for (std::int32_t flags : {0, 1, 2, 3, 4, 5, 7}) {
        SCOPED_TRACE(flags);
        UridMap map;
        const AnalyzerUrids urids(&map.map);
        PluginSession session(host, map, true, 44100);
        ASSERT_NE(session.instance, nullptr);
        std::uint64_t message[8];
        ASSERT_GT(BareFlags(urids, flags, message, sizeof message), 0u);
        ASSERT_TRUE(session.Queue(reinterpret_cast<const LV2_Atom*>(message)));
        PluginSession::Events events = session.Run(loop.frames.data(), 512);
        for (const auto& e : events)
            EXPECT_NE(ReadAnalyzerMessage(urids, AsAtom(e)).kind, MessageKind::Flags) << "only on request";

        ASSERT_GT(BareHistoryRequest(urids, message, sizeof message), 0u);
        ASSERT_TRUE(session.Queue(reinterpret_cast<const LV2_Atom*>(message)));
        // The second block: 512 stereo frames are 1024 floats.
        events = session.Run(loop.frames.data() + 1024, 512);
        AnalyzerView view;
        // Counted because the view's final flags alone would not show a message sent twice, or one
        // missing where the value equals the view's initial one.
        int flagMessages = 0;
        for (const auto& e : events) {
            const AnalyzerMessage m = ReadAnalyzerMessage(urids, AsAtom(e));
            if (m.kind != MessageKind::Flags) continue;
            ++flagMessages;
            view.SetFlags(m.flags);
        }
        EXPECT_EQ(flagMessages, 1);
        EXPECT_EQ(view.Flags(), flags);
    }
}

// Messages out of shape are not taken for columns.
TEST(Lv2AnalyzerStream, ReadsOnlyWellFormedMessages)
{
    UridMap map;
    const AnalyzerUrids urids(&map.map);
    std::uint64_t buffer[32];
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map.map);
    const AnalyzerColumn column{1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        const char* what;
        std::int64_t sequence;
        std::int32_t index;
        MessageKind kind;
    } rows[] = {
        {"a column", 5, 7, MessageKind::Column},
        {"the last slot", 0, RingColumns - 1, MessageKind::Column},
        {"a slot past the ring", 5, RingColumns, MessageKind::None},
        {"a negative slot", 5, -1, MessageKind::None},
        {"a negative number", -1, 3, MessageKind::None},
    };
    for (const auto& r : rows) {
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer);
        // A negative frame time asks for a bare atom, so the object starts at the buffer's first
        // byte. Writing succeeds for the bad rows too; the range checks under test are the
        // reader's.
        ASSERT_TRUE(WriteColumn(forge, urids, -1, r.sequence, r.index, column)) << r.what;
        const AnalyzerMessage m = ReadAnalyzerMessage(urids, reinterpret_cast<const LV2_Atom*>(buffer));
        EXPECT_EQ(m.kind, r.kind) << r.what;
        if (m.kind == MessageKind::Column) {
            EXPECT_EQ(m.sequence, r.sequence);
            EXPECT_EQ(m.index, r.index);
            EXPECT_TRUE(SameColumn(m.column, column));
        }
    }
    // Too small a buffer: nothing written, not half a message.
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(buffer), ColumnEventBytes(urids) - 1);
    // Frame time 0 makes this an event with its time stamp, the form ColumnEventBytes measures.
    // One byte too few must leave the offset untouched, and the exact size must be enough.
    EXPECT_FALSE(WriteColumn(forge, urids, 0, 1, 1, column));
    EXPECT_EQ(forge.offset, 0u);
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(buffer), ColumnEventBytes(urids));
    EXPECT_TRUE(WriteColumn(forge, urids, 0, 1, 1, column));
    EXPECT_EQ(forge.offset, ColumnEventBytes(urids)) << "the size the plug-in plans with";
    // An integer where the values belong.
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer);
    LV2_Atom_Forge_Frame frame;
    // The object type, the keys, the sequence number and the slot are all valid here, so only the
    // type of the values can make the reader refuse it.
    lv2_atom_forge_object(&forge, &frame, 0, urids.column);
    lv2_atom_forge_key(&forge, urids.sequenceNumber);
    lv2_atom_forge_long(&forge, 1);
    lv2_atom_forge_key(&forge, urids.index);
    lv2_atom_forge_int(&forge, 1);
    lv2_atom_forge_key(&forge, urids.values);
    lv2_atom_forge_int(&forge, 1);
    lv2_atom_forge_pop(&forge, &frame);
    EXPECT_EQ(ReadAnalyzerMessage(urids, reinterpret_cast<const LV2_Atom*>(buffer)).kind, MessageKind::None);
}

// A column written in one piece is the object the forge builds from its parts, byte for
// byte, bare or as an event in a sequence, whose size grows by the event's.
TEST(Lv2AnalyzerStream, ColumnsAreLaidOutAsTheForgeBuildsThem)
{
    UridMap map;
    const AnalyzerUrids urids(&map.map);
    // The eight values all differ, so two members written in the wrong order would change the
    // bytes.
    const AnalyzerColumn column{1.5f, -2, 3e-3f, 4e6f, 5, 6, 7, 8};
    const struct {
        std::int64_t frames; // < 0: a bare atom
        // The last row's number does not fit in 32 bits, so a shortened field would show.
        std::int64_t sequence;
        std::int32_t index;
    } rows[] = {{-1, 5, 7}, {0, 0, 0}, {77, 1234567890123, RingColumns - 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "frames " << r.frames);
        std::uint64_t built[32], written[32];
        // Both buffers start with the same non-zero fill and are compared over their full 256
        // bytes. Padding left unset on one side, or a write past the end of the object, then shows
        // as a difference.
        std::memset(built, 0xA5, sizeof built);
        std::memset(written, 0xA5, sizeof written);
        LV2_Atom_Forge a, b;
        lv2_atom_forge_init(&a, &map.map);
        lv2_atom_forge_init(&b, &map.map);
        lv2_atom_forge_set_buffer(&a, reinterpret_cast<std::uint8_t*>(built), sizeof built);
        lv2_atom_forge_set_buffer(&b, reinterpret_cast<std::uint8_t*>(written), sizeof written);
        LV2_Atom_Forge_Frame sa, sb, object;
        if (r.frames >= 0) {
            // The sequence's frame stays open while the column is written. The forge adds the size
            // of later writes to its open frames, and WriteColumn has to grow b's sequence by the
            // same amount.
            lv2_atom_forge_sequence_head(&a, &sa, 0);
            lv2_atom_forge_sequence_head(&b, &sb, 0);
            lv2_atom_forge_frame_time(&a, r.frames);
        }
        // The order of this array is the order of the values in the message.
        const float values[] = {column.attackEnvelope, column.sustainEnvelope, column.attackFast,  column.attackSlow,
                                column.sustainFast,    column.sustainSlow,     column.attackRatio, column.sustainRatio};
        lv2_atom_forge_object(&a, &object, 0, urids.column);
        lv2_atom_forge_key(&a, urids.sequenceNumber);
        lv2_atom_forge_long(&a, r.sequence);
        lv2_atom_forge_key(&a, urids.index);
        lv2_atom_forge_int(&a, r.index);
        lv2_atom_forge_key(&a, urids.values);
        lv2_atom_forge_vector(&a, sizeof(float), urids.floatType, 8, values);
        lv2_atom_forge_pop(&a, &object);
        ASSERT_TRUE(WriteColumn(b, urids, r.frames, r.sequence, r.index, column));
        // Only events opened a sequence, so only they have a second frame to close.
        if (r.frames >= 0) {
            lv2_atom_forge_pop(&a, &sa);
            lv2_atom_forge_pop(&b, &sb);
        }
        ASSERT_EQ(b.offset, a.offset);
        EXPECT_EQ(std::memcmp(built, written, sizeof built), 0);
        // The event's atom follows the sequence's header and the event's time stamp.
        const std::size_t at = r.frames >= 0 ? sizeof(LV2_Atom_Sequence) + sizeof(std::int64_t) : 0;
        // In a sequence the atom starts at byte 24: 16 for the sequence's header with its body,
        // and 8 for the time stamp.
        const AnalyzerMessage m = ReadAnalyzerMessage(
            urids, reinterpret_cast<const LV2_Atom*>(reinterpret_cast<std::uint8_t*>(written) + at));
        EXPECT_EQ(m.kind, MessageKind::Column);
        EXPECT_EQ(m.sequence, r.sequence);
        EXPECT_TRUE(SameColumn(m.column, column));
    }
}

// The view's rules for what it takes, column by column.
TEST(Lv2AnalyzerStream, ViewTakesNewColumnsOnlyAndFollowsARestart)
{
    // The ratios stay at 1 while the other six members carry the value that identifies the column.
    const auto column = [](float v) { return AnalyzerColumn{v, v, v, v, v, v, 1.0f, 1.0f}; };
    const struct {
        const char* what;
        std::vector<std::pair<std::int64_t, int>> received; // sequence, slot; values = 1000 * run + sequence
        std::int64_t next;
        int slot;    // a slot to look at afterwards
        float holds; // its attack envelope then
    } rows[] = {
        {"in order", {{0, 0}, {1, 1}, {2, 2}}, 3, 2, 2},
        {"repeats ignored", {{0, 0}, {1, 1}, {2, 2}, {1, 1}}, 3, 1, 1},
        {"a gap skipped", {{0, 0}, {5, 5}}, 6, 5, 5},
        {"a late start", {{700, 700}, {701, 701}}, 702, 701, 701},
        {"numbers from 0 again: a new instance", {{0, 0}, {1, 1}, {2, 2}, {0, 0}}, 1, 0, 1000},
        {"round the ring", {{1022, 1022}, {1023, 1023}, {1024, 0}}, 1025, 0, 1024},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        AnalyzerView view;
        // Counts restarts, so a column from a second run differs from the first run's column with
        // the same number. In the restart row the second 0 arrives with last at 2, runs becomes 1,
        // and slot 0 must then hold 1000 * 1 + 0 = 1000.
        int runs = 0;
        std::int64_t last = -1;
        for (const auto& [sequence, slot] : r.received) {
            if (sequence == 0 && last >= 0) ++runs;
            // A repeat is sent with the value -1, which would turn up in the slot checked below if
            // the view took it.
            const bool repeat = sequence <= last && sequence != 0;
            view.Receive(sequence, slot, column(repeat ? -1.0f : static_cast<float>(1000 * runs + sequence)));
            last = std::max(last, sequence);
            // After a restart the maximum would keep the old run's number, and the new run's 1 and
            // 2 would pass for repeats.
            if (sequence == 0) last = 0;
        }
        EXPECT_EQ(view.NextSequence(), r.next);
        EXPECT_EQ(view.History().analyzerRing.columns[r.slot].attackEnvelope, r.holds);
        EXPECT_TRUE(view.Paint());
        EXPECT_FALSE(view.Paint()) << "nothing left to paint";
    }
}
