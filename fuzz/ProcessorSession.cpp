#include "fuzz/ProcessorSession.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "params/Parameters.h"
#include "processor/Processor.h"
#include "signals/Noise.h"
#include "tests/support/ScopedKernelSet.h"
#include "tests/support/ShaperState.h"

// Input layout: a run of actions, each an opcode byte followed by its arguments.
//   opcode bit 7     which of the two processors
//   opcode bits 0-2  the action (see Action)
//   opcode bits 3-5  for processing: how the buffer is filled (see Fill)
//   opcode bit 6     for processing and the tail drain: interleaved instead of planar; for
//                    re-creation: stereo instead of mono

namespace {

enum Action : int {
    PrepareAction,      // rate: a byte naming one of NamedRates, or any double; then a fraction added to it
    SettingsAction,     // a 13-bit mask; for each bit set one byte, the first six naming a value (see Value)
    ProcessAction,      // frames, how (see Process), buffer
    ProcessAgainAction, // the same, with the other layout
    TableAction,        // a control, a value, a buffer size for FormatValue; a text for ParseValue
    ResetAction,        // analyzer flags (any int), then Reset
    RecreateAction,     // destroy the processor and create a new one in its place
    DrainTailAction,    // tail calls of MaxFrames until the tail ends, at most DrainCalls
};

constexpr int MaxFrames = 4096;
constexpr int DrainCalls = 16;
// Inputs at most this loud (at full scale 1.0) must come out finite, whatever settings
// were given.
constexpr float CleanLimit = 1e6f;
// Frames processed per input; later processing actions are skipped, so that no input,
// however long, can run into the fuzzer's time limit.
constexpr long FrameBudget = 1L << 17;

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

const double NamedRates[] = {
    44100, 48000,  0,         -1,       1,      304,    305,    1000,    8000,     11025,        22050,         32000,
    88200, 96000,  176400,    192000,   384000, 623178, 623179, 1000000, 14811200, 2147483647.0, -2147483648.0, -44100,
    304.5, 305.49, 623178.49, 623178.5, Nan,    Inf,    -Inf,   1e300,   44100.5,  44099.5,
};

const double SpecialDoubles[] = {
    Nan, -Nan, Inf, -Inf, DBL_MAX, -DBL_MAX, 1e300, -1e300, 2147483648.0, -2147483649.0, DBL_MIN, 5e-324, -0.0,
};

const float SpecialValues[] = {
    INFINITY, -INFINITY, NAN,     -NAN,    1e30f, -1e30f, FLT_MAX, -FLT_MAX, 1e6f,
    -1e6f,    1e-40f,    -1e-45f, FLT_MIN, -0.0f, 1.0f,   -1.0f,   30.0f,    0.0f,
};

// On the processor's scale, where full scale is 1.0.
const float Amplitudes[] = {1.0f, 0.001f, 0.01f, 0.1f, 0.5f, 3.0f, 1e6f, 1e30f};

template <typename T, std::size_t N>
constexpr std::size_t Count(const T (&)[N])
{
    return N;
}

bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The same bits, or both NaN: which NaN an operation on NaNs gives back (sign and
// payload) follows the order of its operands in the machine code, and the vector kernel
// sets order them differently from the scalar one.
bool SameValue(float a, float b)
{
    return SameBits(a, b) || (std::isnan(a) && std::isnan(b));
}

bool IsClean(float x)
{
    return std::isfinite(x) && std::fabs(x) <= CleanLimit;
}

// A value for a control: a byte below 0xF0 the value a host byte stands for (the bytes
// beyond a control's maximum give values beyond its range), 0xF0 to 0xFE one of
// SpecialDoubles, 0xFF any double from the input.
double Value(FuzzInput& in, ControlId id)
{
    const std::uint8_t pick = in.Byte();
    if (pick < 0xF0) return ValueOfByte(id, pick);
    if (pick < 0xFF) return SpecialDoubles[(pick - 0xF0) % Count(SpecialDoubles)];
    return in.F64();
}

void Fill(FuzzInput& in, int kind, float* s, int n)
{
    switch (kind) {
    case 0: // silence
        std::fill(s, s + n, 0.0f);
        break;
    case 1: { // noise bursts that decay over 256 samples
        const float a = Amplitudes[in.Byte() % Count(Amplitudes)];
        Noise noise(in.Byte());
        for (int i = 0; i < n; ++i) s[i] = static_cast<float>(noise.Next() * a * std::exp(-(i % 256) / 40.0));
        break;
    }
    case 2: { // a sine from 1/512 of the rate up to half of it
        const double cycles = (in.Byte() + 1) / 512.0;
        const float a = Amplitudes[in.Byte() % Count(Amplitudes)];
        for (int i = 0; i < n; ++i) s[i] = static_cast<float>(std::sin(6.283185307179586 * cycles * i) * a);
        break;
    }
    case 3: // denormals and their neighbours
        for (int i = 0; i < n; ++i) {
            const float d = std::ldexp(1.0f, -126 - (i % 24));
            s[i] = (i & 1) != 0 ? -d : d;
        }
        break;
    case 4: { // ordinary audio with a few special values at chosen places
        Noise noise(in.Byte());
        for (int i = 0; i < n; ++i) s[i] = static_cast<float>(noise.Next() * 0.5);
        const int specials = in.Byte() % 8;
        for (int k = 0; k < specials && n > 0; ++k) {
            const int at = in.U16() % n;
            s[at] = SpecialValues[in.Byte() % Count(SpecialValues)];
        }
        break;
    }
    case 5: { // any bit patterns, taken from the input and repeated
        float pattern[64];
        const int length = in.Byte() % 64 + 1;
        for (int k = 0; k < length; ++k) pattern[k] = in.F32();
        for (int i = 0; i < n; ++i) s[i] = pattern[i % length];
        break;
    }
    case 6: { // a constant
        const float v = SpecialValues[in.Byte() % Count(SpecialValues)];
        std::fill(s, s + n, v);
        break;
    }
    default: { // impulses of a chosen value at a chosen spacing
        const int spacing = in.Byte() + 1;
        const float v = SpecialValues[in.Byte() % Count(SpecialValues)];
        for (int i = 0; i < n; ++i) s[i] = i % spacing == 0 ? v : 0.0f;
        break;
    }
    }
}

// The caller's buffers for one call: one per channel (planar) or one for all (interleaved),
// each exactly as long as the call, so that the sanitizer sees any access beyond them.
struct Buffers {
    Buffers(int channelCount, bool interleave, int frameCount)
        : channels(channelCount), interleaved(interleave), frames(std::max(frameCount, 0))
    {
        const int count = interleaved ? 1 : channels;
        const std::size_t length = static_cast<std::size_t>(frames) * (interleaved ? channels : 1);
        for (int c = 0; c < count; ++c) data[c].reset(new float[length]);
    }
    // Interleaved samples in, into whichever layout this is.
    void Set(const std::vector<float>& samples)
    {
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) At(i, c) = samples[static_cast<std::size_t>(i) * channels + c];
    }
    std::vector<float> Get() const
    {
        std::vector<float> out(static_cast<std::size_t>(frames * channels));
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(i) * channels + c] = At(i, c);
        return out;
    }
    float& At(int frame, int channel) const
    {
        return interleaved ? data[0][static_cast<std::size_t>(frame) * channels + channel]
                           : data[channel][static_cast<std::size_t>(frame)];
    }
    float* const* Planar()
    {
        pointers[0] = data[0].get();
        pointers[1] = data[1].get();
        return pointers;
    }

    int channels;
    bool interleaved;
    int frames;
    std::unique_ptr<float[]> data[2];
    float* pointers[2] = {};
};

struct Slot {
    std::unique_ptr<Processor> processor;
    // A twin that takes the same calls through the scalar kernel set, or null.
    std::unique_ptr<Processor> twin;
    // The rate the processor should be at: refused rates leave it.
    std::int32_t rate = 44100;
    // Since the last reset every input sample was clean.
    bool clean = true;
};

enum How { InPlace, OutOfPlace, Tail };

class Session {
public:
    Session(FuzzInput& input, bool compareWithScalar) : in(input), compare(compareWithScalar)
    {
        Create(slots[0], 2);
        Create(slots[1], 1);
    }

    void Run()
    {
        while (!in.Empty()) {
            const std::uint8_t op = in.Byte();
            Slot& slot = slots[op >> 7];
            const bool interleaved = (op & 0x40) != 0;
            switch (op & 7) {
            case PrepareAction:
                Prepare(slot);
                break;
            case SettingsAction:
                Settings(slot);
                break;
            case ProcessAction:
                Process(slot, interleaved, (op >> 3) & 7);
                break;
            case ProcessAgainAction: {
                // One control changed right before the call, as a host's automation does.
                ProcessorSettings s = slot.processor->Settings();
                Change(s, static_cast<ControlId>(in.Byte() % ControlCount));
                Apply(slot, s);
                Process(slot, !interleaved, (op >> 3) & 7);
                break;
            }
            case TableAction:
                Table();
                break;
            case ResetAction:
                Reset(slot);
                break;
            case RecreateAction:
                Create(slot, interleaved ? 2 : 1);
                break;
            default:
                DrainTail(slot, interleaved);
                break;
            }
            for (const Slot& s : slots) CheckState(s);
            ++action;
        }
    }

private:
    void Check(bool ok, const char* what) const
    {
        if (ok) return;
        std::fprintf(stderr, "processor session, action %d: %s\n", action, what);
        std::abort();
    }

    void Create(Slot& slot, int channels)
    {
        slot.processor = std::make_unique<Processor>(channels);
        slot.twin = compare ? std::make_unique<Processor>(channels) : nullptr;
        slot.rate = 44100;
        slot.clean = true;
        Check(slot.processor->Channels() == channels, "a processor has the channels it was made with");
    }

    // The kernel set in use and the scalar set must leave the same values everywhere.
    void CheckSameState(const Slot& slot) const
    {
        const Processor& a = *slot.processor;
        const Processor& b = *slot.twin;
        const std::string difference = ShaperDifference(a.Core(), b.Core(), NanRule::AnyNan);
        if (!difference.empty()) std::fprintf(stderr, "%s\n", difference.c_str());
        Check(difference.empty(), "the shaper's state as in the scalar kernel set");
        for (int c = 0; c < a.Channels(); ++c)
            Check(std::equal(a.DelayedInput(c), a.DelayedInput(c) + Processor::ChunkFrames, b.DelayedInput(c),
                             SameValue),
                  "the delayed input as in the scalar kernel set");
    }

    // What holds after any call, on either processor.
    void CheckState(const Slot& slot) const
    {
        const Processor& p = *slot.processor;
        const Shaper& m = p.Core();
        const int ringWrite = m.analyzer.ringWrite.load();
        const int ringRead = m.analyzer.ringRead.load();
        Check(ringWrite >= 0 && ringWrite < RingColumns, "ringWrite in 0..1023");
        Check(ringRead >= 0 && ringRead < RingColumns, "ringRead in 0..1023");
        Check(m.analyzer.analyzerCountdown >= 0 && m.analyzer.analyzerCountdown < ColumnSpacing,
              "analyzerCountdown in 0..127");
        Check(m.delayMono.writePos >= 0 && m.delayMono.writePos < DelayCapacity, "delayMono.writePos in 0..2047");
        Check(m.delayStereo.writePos >= 0 && m.delayStereo.writePos < DelayCapacity, "delayStereo.writePos in 0..2047");
        Check(m.delayMono.delay >= 0 && m.delayMono.delay <= DelayCapacity, "delayMono.delay in 0..2048");
        Check(m.delayStereo.delay >= 0 && m.delayStereo.delay <= DelayCapacity, "delayStereo.delay in 0..2048");
        Check(m.tailCounter >= 0, "tailCounter never negative");
        // A follower level or a smoother state that is not finite would never decay
        // below the tail's threshold: the tail would never end.
        for (const PeakFollower& f : m.followers) Check(std::isfinite(f.level), "follower levels stay finite");
        for (const OnePoleSmoother& s : m.smoothers) Check(std::isfinite(s.state), "smoother states stay finite");
        Check(p.Lookahead() == static_cast<int>(static_cast<std::int64_t>(slot.rate) * 145 / 44100),
              "the look-ahead is 145 frames at 44100 Hz, scaled to the rate");
        Check(m.delayMono.delay == p.Lookahead() && m.delayStereo.delay == p.Lookahead(),
              "both delay lines take the look-ahead");
        const bool bypassed = p.Settings().Settled().bypass == BypassMode::On;
        Check(p.Latency() == (bypassed ? 0 : p.Lookahead()), "the latency is the look-ahead, none while bypassed");
        if (slot.twin != nullptr) {
            Check(slot.twin->Latency() == p.Latency(), "the latency as in the scalar kernel set");
            CheckSameState(slot);
        }
    }

    void Prepare(Slot& slot)
    {
        const std::uint8_t pick = in.Byte();
        const double base = pick < Count(NamedRates) ? NamedRates[pick] : in.F64();
        // Up to half a hertz either way, for the rounding to whole hertz.
        const double rate = base + static_cast<double>(in.I32()) / 4294967296.0;
        const bool expected =
            std::isfinite(rate) && std::fabs(rate) < 1e9 && std::llround(rate) >= Processor::LowestSampleRate &&
            std::llround(rate) <= Processor::HighestSampleRate;
        Check(Processor::IsSupportedSampleRate(rate) == expected, "the rates within the range, rounded, are taken");
        // A refused rate must leave every byte of the processor as it was.
        std::vector<unsigned char> before(sizeof(Processor));
        std::memcpy(before.data(), static_cast<const void*>(slot.processor.get()), before.size());
        const bool accepted = slot.processor->Prepare(rate);
        if (slot.twin != nullptr) Check(slot.twin->Prepare(rate) == accepted, "the twin takes the same rates");
        Check(accepted == expected, "Prepare reports whether it took the rate");
        if (!accepted) {
            Check(std::memcmp(before.data(), static_cast<const void*>(slot.processor.get()), before.size()) == 0,
                  "a refused rate leaves everything as it was");
            return;
        }
        slot.rate = static_cast<std::int32_t>(std::llround(rate));
        slot.clean = true;
        const Shaper& m = slot.processor->Core();
        Check(m.highPass[0].sampleRate == slot.rate && m.followers[3].sampleRate == slot.rate &&
                  m.smoothers[2].sampleRate == slot.rate,
              "an accepted rate is taken, rounded to whole hertz");
        CheckReset(*slot.processor);
    }

    // What a reset leaves: silence in the detector and the tail.
    void CheckReset(const Processor& p) const
    {
        const Shaper& m = p.Core();
        Check(m.tailCounter == IdleTailCounter, "a reset ends the tail");
        for (const PeakFollower& f : m.followers) Check(f.level == 0.0f, "a reset clears the followers");
        for (const OnePoleSmoother& s : m.smoothers) Check(s.state == 0.0, "a reset clears the smoothers");
    }

    // Any value for one control, as the settings hold it.
    void Change(ProcessorSettings& s, ControlId id)
    {
        if (id == ControlId::Bypass) {
            const std::uint8_t pick = in.Byte();
            s.bypass = static_cast<BypassMode>(pick < 0xF0 ? pick : in.I32());
            return;
        }
        s.Set(id, Value(in, id));
    }

    void Apply(Slot& slot, const ProcessorSettings& s)
    {
        slot.processor->SetSettings(s);
        if (slot.twin != nullptr) slot.twin->SetSettings(s);
        // As applied: every value within its range, on its grid unless it glides.
        const ProcessorSettings settled = slot.processor->Settings().Settled();
        const double values[] = {settled.masterGainDb, static_cast<double>(settled.bypass),
                                 settled.attack,       settled.sustain,
                                 settled.attackShape,  settled.sustainShape};
        for (const ControlSpec& c : Controls()) {
            const double v = values[static_cast<int>(c.id)];
            Check(v >= c.minimum && v <= c.maximum, "settled values lie within their range");
            Check(GlidesInProcessor(c.id) || Settle(c.id, v) == v, "settled values lie on their grid");
        }
    }

    void Settings(Slot& slot)
    {
        ProcessorSettings s = slot.processor->Settings();
        const int mask = in.U16() & 0x1FFF;
        // The bits past the six controls each take a byte too, so that the saved inputs of
        // the host's thirteen places decode in step.
        for (int i = 0; i < 13; ++i) {
            if ((mask & (1 << i)) == 0) continue;
            if (i < ControlCount) Change(s, static_cast<ControlId>(i));
            else in.Byte();
        }
        Apply(slot, s);
    }

    // One call of frames frames, unless the budget is spent.
    void Process(Slot& slot, bool interleaved, int fill)
    {
        const int frames = static_cast<int>(in.U16() % (MaxFrames + 9)) - 8;
        const int pick = in.Byte() % 4;
        const How how = pick == 2 ? Tail : pick == 1 ? OutOfPlace : InPlace;
        const int channels = slot.processor->Channels();
        std::vector<float> samples(static_cast<std::size_t>(std::max(frames, 0) * channels));
        Fill(in, fill, samples.data(), static_cast<int>(samples.size()));
        if (spent + std::max(frames, 0) > FrameBudget) return;
        spent += std::max(frames, 0);
        Call(slot, interleaved, how, samples, frames);
    }

    // Runs one call on the processor (and its twin) and checks what it promises. Returns
    // the tail's result, true for processing.
    bool Call(Slot& slot, bool interleaved, How how, const std::vector<float>& samples, int frames)
    {
        Processor& p = *slot.processor;
        const int channels = p.Channels();
        Buffers input(channels, interleaved, frames);
        input.Set(samples);
        Buffers separate(channels, interleaved, frames);
        // What an untouched output holds: a pattern no processing gives back.
        std::vector<float> marker(samples.size(), -0.0f);
        for (std::size_t i = 0; i < marker.size(); ++i) marker[i] = static_cast<float>(i % 7) - 12345.5f;
        separate.Set(marker);
        Buffers& out = how == InPlace ? input : separate;
        const std::vector<float> before = out.Get();
        const bool inputClean = std::all_of(samples.begin(), samples.end(), IsClean);
        const bool wasClean = slot.clean;
        const bool bypassed = p.Settings().Settled().bypass == BypassMode::On;
        const int ringWrite = p.History().ringWrite.load();
        const int countdown = p.History().analyzerCountdown;

        const bool result = Run(p, interleaved, how, input, out, frames);
        const std::vector<float> output = out.Get();
        if (slot.twin != nullptr) {
            Buffers twinInput(channels, interleaved, frames);
            twinInput.Set(samples);
            Buffers twinSeparate(channels, interleaved, frames);
            twinSeparate.Set(marker);
            bool expected = false;
            {
                const ScopedKernelSet scalar(KernelChoice::Scalar);
                expected =
                    Run(*slot.twin, interleaved, how, twinInput, how == InPlace ? twinInput : twinSeparate, frames);
            }
            Check(result == expected, "the result of the scalar kernel set");
            const std::vector<float> twinOutput = (how == InPlace ? twinInput : twinSeparate).Get();
            Check(std::equal(output.begin(), output.end(), twinOutput.begin(), SameValue),
                  "the output of the scalar kernel set");
        }

        if (how == OutOfPlace)
            Check(std::equal(samples.begin(), samples.end(), input.Get().begin(), SameBits),
                  "processing out of place leaves the input alone");
        bool outputExpectedFinite = false;
        if (how == Tail) {
            if (!result)
                Check(std::equal(before.begin(), before.end(), output.begin(), SameBits),
                      "a tail call that ends the tail leaves the buffer alone");
            outputExpectedFinite = result && wasClean;
        } else {
            outputExpectedFinite = wasClean && inputClean;
            slot.clean = wasClean && inputClean;
            if (bypassed) {
                // Samples beyond the float range on the shaper's scale come back infinite.
                constexpr float Largest = FLT_MAX / 32768.0f;
                for (std::size_t i = 0; i < samples.size(); ++i)
                    if (!(std::isfinite(samples[i]) && std::fabs(samples[i]) > Largest))
                        Check(SameValue(output[i], samples[i]), "bypassed, the input passes through as it came");
            }
        }
        if (outputExpectedFinite) {
            for (const float x : output) Check(std::isfinite(x), "finite input gives finite output");
        }
        if (channels == 1) {
            Check(p.History().ringWrite.load() == ringWrite && p.History().analyzerCountdown == countdown,
                  "mono processing leaves the analyzer history alone");
        }
        return result;
    }

    static bool Run(Processor& p, bool interleaved, How how, Buffers& input, Buffers& out, int frames)
    {
        if (how == Tail)
            return interleaved ? p.ProcessTailInterleaved(out.data[0].get(), frames)
                               : p.ProcessTail(out.Planar(), frames);
        if (interleaved) p.ProcessInterleaved(input.data[0].get(), out.data[0].get(), frames);
        else p.Process(input.Planar(), out.Planar(), frames);
        return true;
    }

    void DrainTail(Slot& slot, bool interleaved)
    {
        const std::vector<float> none(static_cast<std::size_t>(MaxFrames * slot.processor->Channels()), 0.0f);
        for (int k = 0; k < DrainCalls && spent + MaxFrames <= FrameBudget; ++k) {
            spent += MaxFrames;
            if (!Call(slot, interleaved, Tail, none, MaxFrames)) break;
        }
    }

    void Reset(Slot& slot)
    {
        const int flags = in.I32();
        for (Processor* p : {slot.processor.get(), slot.twin.get()}) {
            if (p == nullptr) continue;
            p->SetAnalyzerFlags(flags);
            p->Reset();
            Check(p->AnalyzerFlags() == flags, "the analyzer flags are kept as given");
            CheckReset(*p);
        }
        slot.clean = true;
    }

    // The table's texts: FormatValue of any value into a buffer of any size, ParseValue of
    // any text.
    void Table()
    {
        const auto id = static_cast<ControlId>(in.Byte() % ControlCount);
        const double value = Value(in, id);
        const std::uint8_t pick = in.Byte();
        const std::size_t size = pick < 0xF0 ? pick % 40 : in.U16() % 1024;
        // Exactly size bytes, so that the sanitizer sees a write beyond them.
        const std::unique_ptr<char[]> buffer(new char[size]);
        std::memset(buffer.get(), 'x', size);
        Check(FormatValue(id, value, buffer.get(), size) == buffer.get(), "FormatValue returns its buffer");
        if (size > 0) Check(strnlen(buffer.get(), size) < size, "FormatValue's text is terminated within the buffer");

        const std::uint8_t length = in.Byte();
        std::string text;
        if (length == 0xFF) {
            // Its own text, which leads the parser past its first tests.
            char own[64];
            text = FormatValue(id, value, own, sizeof own);
        } else {
            for (int i = 0; i < length % 64; ++i) text.push_back(static_cast<char>(in.Byte()));
        }
        const std::optional<double> parsed = ParseValue(id, text);
        if (parsed.has_value())
            Check(std::isfinite(*parsed) && *parsed >= Control(id).minimum && *parsed <= Control(id).maximum,
                  "ParseValue gives values within the range or nothing");
    }

    FuzzInput& in;
    const bool compare;
    Slot slots[2];
    long spent = 0;
    int action = 0;
};

} // namespace

void RunProcessorSession(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    Session session(in, false);
    session.Run();
}

void RunPathsSession(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    Session session(in, true);
    session.Run();
}
