#include "fuzz/MachineSession.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/kernels/KernelSet.h"
#include "fuzz/FuzzInput.h"
#include "host/HostRecords.h"
#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"
#include "tests/support/Noise.h"

// Input layout: a run of actions, each an opcode byte followed by its arguments.
//   opcode bit 7     which of the two machines
//   opcode bits 0-2  the action (see Action)
//   opcode bits 3-5  for processing: how the buffer is filled (see Fill)
//   opcode bit 6     for the tail drain: stereo instead of mono

namespace {

enum Action : int {
    InitProcessingAction, // rate: a byte naming one of NamedRates, or 255 and any int32
    ParametersAction,     // a 13-bit mask of places, one byte for each place set; then ApplyParameters
    MonoAction,           // count, mode, buffer
    StereoAction,         // count, mode, buffer
    DescribeAction,       // index, value
    CommandAction,        // number (0 and 1 open a box or a window on Windows: moved to 2 and 3)
    RecreateAction,       // destroy the machine and create a new one in its place
    DrainTailAction,      // mode-2 calls of MaxCount frames until the tail ends, at most DrainCalls
};

constexpr int MinCount = -8;
constexpr int MaxCount = 4096;
constexpr int DrainCalls = 16;
// Inputs at most this loud, at a rate the machine accepts, must come out finite, whatever
// parameter bytes were applied.
constexpr float CleanLimit = 1e6f;
// Frames processed per input; later processing actions are skipped, so that no input,
// however long, can run into the fuzzer's time limit.
constexpr long FrameBudget = 1L << 17;
// The range of sample rates the machine takes; others are refused and the rate stays.
constexpr std::int32_t LowestRate = TransientMachine::LowestSampleRate;
constexpr std::int32_t HighestRate = TransientMachine::HighestSampleRate;

const std::int32_t NamedRates[] = {
    44100, 48000, 0,      -1,     1,      304,    305,    1000,    8000,     11025,     22050,     32000,
    88200, 96000, 176400, 192000, 384000, 623178, 623179, 1000000, 14811200, INT32_MAX, INT32_MIN, -44100,
};

const float SpecialValues[] = {
    INFINITY, -INFINITY, NAN,     -NAN,    1e30f, -1e30f,   FLT_MAX,   -FLT_MAX, 1e6f,
    -1e6f,    1e-40f,    -1e-45f, FLT_MIN, -0.0f, 32768.0f, -32768.0f, 1.0f,     0.0f,
};

const float Amplitudes[] = {1.0f, 0.001f, 100.0f, 1000.0f, 32768.0f, 1e5f, 1e6f, 1e30f};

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

bool SameValue(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

bool SameValue(const AllpassSection& a, const AllpassSection& b)
{
    return SameValue(a.coef, b.coef) && SameValue(a.x1, b.x1) && SameValue(a.x2, b.x2) && SameValue(a.y1, b.y1) &&
           SameValue(a.y2, b.y2);
}

bool SameValue(const StereoFrame& a, const StereoFrame& b)
{
    return SameValue(a.left, b.left) && SameValue(a.right, b.right);
}

bool SameValue(const AnalyzerColumn& a, const AnalyzerColumn& b)
{
    return SameValue(a.attackEnvelope, b.attackEnvelope) && SameValue(a.sustainEnvelope, b.sustainEnvelope) &&
           SameValue(a.attackFast, b.attackFast) && SameValue(a.attackSlow, b.attackSlow) &&
           SameValue(a.sustainFast, b.sustainFast) && SameValue(a.sustainSlow, b.sustainSlow) &&
           SameValue(a.attackRatio, b.attackRatio) && SameValue(a.sustainRatio, b.sustainRatio);
}

template <typename T, std::size_t N>
bool SameValue(const T (&a)[N], const T (&b)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        if (!SameValue(a[i], b[i])) return false;
    return true;
}

bool IsClean(float x)
{
    return std::isfinite(x) && std::fabs(x) <= CleanLimit;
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
        for (int i = 0; i < n; ++i) s[i] = static_cast<float>(noise.Next() * 16384.0);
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

struct Slot {
    TransientMachine* machine = nullptr;
    // A twin that takes the same calls through the scalar kernel set, or null.
    TransientMachine* twin = nullptr;
    HostTimingInfo timing{0, 0, 44100};
    // The rate the machine should be at: refused rates leave it.
    std::int32_t rate = 44100;
    // False while a sample that is not finite, or louder than CleanLimit, may still be in
    // the detector or the lookahead; only a reset clears the machine again.
    bool clean = true;
};

class Session {
public:
    Session(FuzzInput& input, bool withTwins) : in(input), compare(withTwins)
    {
        for (Slot& slot : slots) Create(slot);
    }
    ~Session()
    {
        for (Slot& slot : slots) Destroy(slot);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Run()
    {
        while (!in.Empty()) {
            const std::uint8_t op = in.Byte();
            Slot& slot = slots[op >> 7];
            switch (op & 7) {
            case InitProcessingAction:
                InitProcessing(slot);
                break;
            case ParametersAction:
                Parameters(slot);
                break;
            case MonoAction:
                Process(slot, 1, (op >> 3) & 7);
                break;
            case StereoAction:
                Process(slot, 2, (op >> 3) & 7);
                break;
            case DescribeAction:
                Describe(slot);
                break;
            case CommandAction:
                Command(slot);
                break;
            case RecreateAction:
                Destroy(slot);
                Create(slot);
                break;
            default:
                DrainTail(slot, (op & 0x40) != 0 ? 2 : 1);
                break;
            }
            for (const Slot& s : slots) CheckState(*s.machine);
            ++action;
        }
    }

private:
    void Check(bool ok, const char* what) const
    {
        if (ok) return;
        std::fprintf(stderr, "machine session, action %d: %s\n", action, what);
        std::abort();
    }

    void Create(Slot& slot)
    {
        slot.machine = NewTransientMachine();
        Check(slot.machine != nullptr, "a machine is created");
        slot.timing = HostTimingInfo{0, 0, 44100};
        slot.machine->timingInfo = &slot.timing;
        if (compare) {
            slot.twin = NewTransientMachine();
            Check(slot.twin != nullptr, "a machine is created");
            slot.twin->timingInfo = &slot.timing;
        }
        slot.rate = 44100;
        slot.clean = true;
    }

    void Destroy(Slot& slot)
    {
        slot.machine->Destroy(DestroyAndFree);
        if (slot.twin != nullptr) slot.twin->Destroy(DestroyAndFree);
        slot.twin = nullptr;
    }

    // The kernel set in use and the scalar set must leave the same values everywhere.
    void CheckSameState(const TransientMachine& a, const TransientMachine& b) const
    {
        for (int k = 0; k < 4; ++k) {
            Check(SameValue(a.shaper.followers[k].level, b.shaper.followers[k].level) &&
                      SameValue(a.shaper.followers[k].out, b.shaper.followers[k].out),
                  "followers as in the scalar kernel set");
            Check(SameValue(a.shaper.smoothers[k].state, b.shaper.smoothers[k].state) &&
                      SameValue(a.shaper.smoothers[k].out, b.shaper.smoothers[k].out),
                  "smoothers as in the scalar kernel set");
        }
        for (int c = 0; c < 2; ++c) {
            Check(SameValue(a.shaper.highPass[c].prevIn, b.shaper.highPass[c].prevIn) &&
                      SameValue(a.shaper.highPass[c].prevOut, b.shaper.highPass[c].prevOut) &&
                      SameValue(a.shaper.highPass[c].out, b.shaper.highPass[c].out),
                  "high-pass filters as in the scalar kernel set");
            Check(SameValue(a.shaper.hilbert[c].delayedA, b.shaper.hilbert[c].delayedA),
                  "transformers as in the scalar kernel set");
            for (int k = 0; k < HilbertTransformer::SectionCount; ++k)
                Check(SameValue(a.shaper.hilbert[c].pathA[k], b.shaper.hilbert[c].pathA[k]) &&
                          SameValue(a.shaper.hilbert[c].pathB[k], b.shaper.hilbert[c].pathB[k]),
                      "allpass sections as in the scalar kernel set");
        }
        Check(SameValue(a.shaper.delayMono.buffer, b.shaper.delayMono.buffer) &&
                  SameValue(a.shaper.delayMono.out, b.shaper.delayMono.out) &&
                  a.shaper.delayMono.writePos == b.shaper.delayMono.writePos,
              "mono delay line as in the scalar kernel set");
        Check(SameValue(a.shaper.delayStereo.buffer, b.shaper.delayStereo.buffer) &&
                  SameValue(a.shaper.delayStereo.out, b.shaper.delayStereo.out) &&
                  a.shaper.delayStereo.writePos == b.shaper.delayStereo.writePos,
              "stereo delay line as in the scalar kernel set");
        Check(a.shaper.tailCounter == b.shaper.tailCounter, "tailCounter as in the scalar kernel set");
        Check(a.shaper.analyzer.analyzerCountdown == b.shaper.analyzer.analyzerCountdown &&
                  a.shaper.analyzer.ringWrite.load() == b.shaper.analyzer.ringWrite.load() &&
                  SameValue(a.shaper.analyzer.analyzerRing.columns, b.shaper.analyzer.analyzerRing.columns),
              "analyzer history as in the scalar kernel set");
    }

    // What holds after any call, on either machine.
    void CheckState(const TransientMachine& m) const
    {
        const int ringWrite = m.shaper.analyzer.ringWrite.load();
        const int ringRead = m.shaper.analyzer.ringRead.load();
        Check(ringWrite >= 0 && ringWrite < RingColumns, "ringWrite in 0..1023");
        Check(ringRead >= 0 && ringRead < RingColumns, "ringRead in 0..1023");
        Check(m.shaper.analyzer.analyzerCountdown >= 0 && m.shaper.analyzer.analyzerCountdown < ColumnSpacing,
              "analyzerCountdown in 0..127");
        Check(m.shaper.delayMono.writePos >= 0 && m.shaper.delayMono.writePos < DelayCapacity,
              "delayMono.writePos in 0..2047");
        Check(m.shaper.delayStereo.writePos >= 0 && m.shaper.delayStereo.writePos < DelayCapacity,
              "delayStereo.writePos in 0..2047");
        Check(m.shaper.delayMono.delay >= 0 && m.shaper.delayMono.delay <= DelayCapacity, "delayMono.delay in 0..2048");
        Check(m.shaper.delayStereo.delay >= 0 && m.shaper.delayStereo.delay <= DelayCapacity,
              "delayStereo.delay in 0..2048");
        Check(m.shaper.tailCounter >= 0, "tailCounter never negative");
        // A follower level or a smoother state that is not finite would never decay
        // below the tail's threshold: the tail would never end.
        for (const PeakFollower& f : m.shaper.followers) Check(std::isfinite(f.level), "follower levels stay finite");
        for (const OnePoleSmoother& s : m.shaper.smoothers)
            Check(std::isfinite(s.state), "smoother states stay finite");
    }

    void InitProcessing(Slot& slot)
    {
        const std::uint8_t pick = in.Byte();
        const std::int32_t rate = pick < Count(NamedRates) ? NamedRates[pick] : in.I32();
        slot.timing.samplesPerSecond = rate;
        const std::intptr_t ignored = in.I32();
        slot.machine->InitProcessing(ignored);
        if (slot.twin != nullptr) slot.twin->InitProcessing(ignored);
        if (rate >= LowestRate && rate <= HighestRate) slot.rate = rate;
        const TransientMachine& m = *slot.machine;
        Check(m.shaper.highPass[0].sampleRate == slot.rate && m.shaper.followers[3].sampleRate == slot.rate &&
                  m.shaper.smoothers[2].sampleRate == slot.rate,
              "an accepted rate is taken, a refused one leaves the rate as it was");
        Check(m.shaper.delaySamples == static_cast<std::int32_t>(static_cast<std::int64_t>(slot.rate) * 145 / 44100),
              "the lookahead is 145 samples at 44100 Hz, scaled to the rate");
        Check(m.shaper.delayMono.delay == m.shaper.delaySamples && m.shaper.delayStereo.delay == m.shaper.delaySamples,
              "both delay lines take the lookahead");
        slot.clean = true;
    }

    void Parameters(Slot& slot)
    {
        TransientMachine& m = *slot.machine;
        const int mask = in.U16() & ((1 << ParameterCount) - 1);
        // Places not named keep whatever an earlier action left there, as a host's
        // record does when it forgets to write 255.
        for (int i = 0; i < ParameterCount; ++i)
            if ((mask & (1 << i)) != 0) m.globals.bytes[i] = in.Byte();
        const GlobalValues before = m.globals;
        m.ApplyParameters();
        if (slot.twin != nullptr) {
            slot.twin->globals = m.globals;
            slot.twin->ApplyParameters();
        }
        Check(std::memcmp(&before, &m.globals, sizeof before) == 0, "ApplyParameters leaves the bytes alone");
    }

    // One call of count frames with the given mode, unless the budget is spent.
    void Process(Slot& slot, int channels, int fill)
    {
        const int count = static_cast<int>(in.U16() % (MaxCount - MinCount + 1)) + MinCount;
        const std::uint8_t pick = in.Byte();
        const int mode = pick < 0xF0 ? pick % 4 : in.I32();
        const int frames = std::max(count, 0);
        // Exactly the floats the call may touch, so that the sanitizer sees any access
        // beyond them; a negative count gets a buffer of none.
        std::unique_ptr<float[]> buffer(new float[static_cast<std::size_t>(frames * channels)]);
        Fill(in, fill, buffer.get(), frames * channels);
        if (spent + frames > FrameBudget) return;
        spent += frames;
        Call(slot, channels, buffer.get(), count, mode);
    }

    // Runs one call and checks what its mode promises. Returns its result.
    bool Call(Slot& slot, int channels, float* samples, int count, int mode)
    {
        TransientMachine& m = *slot.machine;
        const int floats = std::max(count, 0) * channels;
        const std::vector<float> before(samples, samples + floats);
        const bool inputClean = std::all_of(before.begin(), before.end(), IsClean);
        const bool wasClean = slot.clean;
        const bool bypassed = m.shaper.bypassMode == 1;
        const int ringWrite = m.shaper.analyzer.ringWrite.load();
        const int countdown = m.shaper.analyzer.analyzerCountdown;

        const bool result = channels == 1 ? m.ProcessMono(samples, count, mode) : m.ProcessStereo(samples, count, mode);
        if (slot.twin != nullptr) {
            std::vector<float> twinBuffer = before;
            twinBuffer.resize(static_cast<std::size_t>(floats) + 1); // never null, even for no frames
            const KernelChoice active = ActiveKernelChoice();
            SelectKernelSet(KernelChoice::Scalar);
            const bool expected = channels == 1 ? slot.twin->ProcessMono(twinBuffer.data(), count, mode)
                                                : slot.twin->ProcessStereo(twinBuffer.data(), count, mode);
            SelectKernelSet(active);
            Check(result == expected, "the result of the scalar kernel set");
            Check(std::equal(samples, samples + floats, twinBuffer.begin(),
                             [](float x, float y) { return SameValue(x, y); }),
                  "the output of the scalar kernel set");
            CheckSameState(m, *slot.twin);
        }

        const bool untouched = std::equal(before.begin(), before.end(), samples, SameBits);
        bool outputExpectedFinite = false;
        if (mode == 2) {
            if (!result) {
                Check(untouched, "a tail call that ends the tail leaves the buffer alone");
                slot.clean = true;
            }
            outputExpectedFinite = result && wasClean;
        } else if (mode == 0) {
            Check(!result, "mode 0 reports no output");
            Check(untouched, "mode 0 leaves the buffer alone");
            slot.clean = true;
        } else if (mode == 1 || bypassed) {
            Check(result, "mode 1 and bypass report the buffer as output");
            Check(untouched, "mode 1 and bypass leave the buffer alone");
            slot.clean = true;
        } else {
            Check(result, "processing reports output");
            outputExpectedFinite = wasClean && inputClean;
            slot.clean = wasClean && inputClean;
        }
        if (outputExpectedFinite) {
            for (int i = 0; i < floats; ++i)
                Check(std::isfinite(samples[i]), "finite input at an accepted rate gives finite output");
        }
        if (channels == 1) {
            Check(m.shaper.analyzer.ringWrite.load() == ringWrite && m.shaper.analyzer.analyzerCountdown == countdown,
                  "mono processing leaves the analyzer history alone");
        }
        return result;
    }

    void DrainTail(Slot& slot, int channels)
    {
        std::vector<float> buffer(static_cast<std::size_t>(MaxCount * channels));
        for (int k = 0; k < DrainCalls && spent + MaxCount <= FrameBudget; ++k) {
            spent += MaxCount;
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            if (!Call(slot, channels, buffer.data(), MaxCount, 2)) break;
        }
    }

    void Describe(Slot& slot)
    {
        const std::uint8_t pickIndex = in.Byte();
        const int index = pickIndex < 0xF0 ? pickIndex % 16 - 1 : in.I32();
        const std::uint8_t pickValue = in.Byte();
        const int value = pickValue < 0x80 ? in.Byte() : in.I32();
        const char* text = slot.machine->DescribeValue(index, value);
        const bool known = index >= 0 && index < ParameterCount;
        Check((text != nullptr) == known, "a text for every known index, null for every other");
        if (text != nullptr) Check(strnlen(text, 16) < 16, "every text fits the 16-byte buffer");
    }

    void Command(Slot& slot)
    {
        int number = in.I32();
        if (number == 0 || number == 1) number += 2;
        slot.machine->Command(number);
    }

    FuzzInput& in;
    const bool compare;
    Slot slots[2];
    long spent = 0;
    int action = 0;
};

} // namespace

void RunMachineSession(const std::uint8_t* data, std::size_t size)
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
