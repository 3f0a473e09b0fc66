// Quenvar as an LV2 plug-in for Linux hosts: the same machine, driven as the Windows host
// drives it. Controls are shown in the units the machine's own value texts use and turned
// into parameter bytes; the look-ahead is reported as latency. The plug-in layer adds what
// a host's mixer expects beyond the machine: a bypass that keeps the latency and fades in
// and out, and a master gain that glides instead of stepping.

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "analyzer/AnalyzerKeys.h"
#include "dsp/ProcessingModes.h"
#include "host/HostConventions.h"
#include "host/MachineInfo.h"
#include "lv2/AnalyzerProtocol.h"
#include "lv2/Controls.h"
#include "lv2/FloatVector.h"
#include "lv2/InlineDisplay.h"
#include "machine/TransientMachine.h"
#include "nativehost/NativeHost.h"

namespace {

using namespace quenvar_lv2;

// The machine works on the host's 16-bit sample scale.
constexpr float ToHostScale = static_cast<float>(HostFullScale);
constexpr float FromHostScale = 1.0f / ToHostScale;
// Host buffers are handed on in chunks of this many frames; a multiple of the machine's
// 32-frame pieces, so chunking never moves a piece boundary.
constexpr int ChunkFrames = 1024;
static_assert(ChunkFrames % PieceLength == 0);
// A chunk records far fewer columns than the ring holds, so the ring position's move over
// one chunk tells how many it recorded.
static_assert(ChunkFrames / ColumnSpacing + 1 < RingColumns);

// The Bypass control's value that the plug-in layer handles; Off and Left/Right are the
// machine's modes and reach it as they are.
constexpr int BypassOnValue = 1;

// Switching the bypass crossfades over this long, and a new master gain glides over this
// long: short enough to feel immediate, long enough to be free of clicks and zipper noise.
constexpr double CrossfadeSeconds = 0.010;
constexpr double GlideSeconds = 0.020;

// The dry signal waits in a ring that holds the longest lookahead plus one chunk, since a
// chunk is written into it before its delayed frames are read out.
constexpr int DryCapacity = 4096;
static_assert(DryCapacity >= DelayCapacity + ChunkFrames);
static_assert((DryCapacity & (DryCapacity - 1)) == 0);

struct Plugin {
    bool stereo = false;
    double sampleRate = 44100.0;
    HostTimingInfo timing{};
    NativeCallbacks callbacks;
    TransientMachine* machine = nullptr;

    const float* in[2] = {};
    float* out[2] = {};
    const float* controls[ControlCount] = {};
    float* latency = nullptr;
    const float* enabled = nullptr;
    std::uint8_t delivered[ControlCount] = {};
    // The control ports and then the enable port as last read (value 0 where unconnected):
    // most runs find that none moved, and deliver nothing.
    struct PortReading {
        const float* port = nullptr;
        float value = 0.0f;
    };
    PortReading readings[ControlCount + 1];
    bool portsRead = false;

    // The machine's lookahead: the reported latency, and the delay of the dry signal.
    int latencyFrames = 0;

    // Bypass: the input, delayed by the latency, and how far the crossfade has gone from
    // the shaped signal (0) to the dry one (fadeFrames).
    float dry[2][DryCapacity];
    int dryWrite = 0;
    int fadeFrames = 1;
    int fadePosition = 0;
    bool bypassed = false;
    // The machine's own mode (Off or Left/Right), kept while the plug-in is bypassed, so
    // that the shaped signal being faded is the one that was heard.
    std::uint8_t machineMode = 0;

    // Master gain: the machine applies the new gain at once; this factor on its output
    // starts at old over new and reaches 1 in equal steps of decibels.
    int glideFrames = 1;
    int glideLeft = 0;
    double glide = 1.0;
    double glideStep = 1.0;

    float scratch[2 * ChunkFrames];

    // The stereo analyzer's columns, sent on the notify port as they are recorded: the
    // machine's ring position after the last chunk, how many columns it has recorded in
    // all, and the next one to send (moved back to the oldest kept when a UI asks).
    LV2_URID_Map* map = nullptr;
    AnalyzerUrids urids{nullptr};
    LV2_Atom_Forge forge{};
    const LV2_Atom_Sequence* controlIn = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    int ringPosition = 0;
    std::int64_t recorded = 0;
    std::int64_t sent = 0;
    bool sendFlags = false;

    // The inline display: the gain trace run() records, the host's redraw request,
    // asked for at most every redrawFrames and only once a new point is in, and the
    // picture's pixels, allocated at the first render and kept until cleanup.
    GainTrace trace;
    const InlineDisplayFeature* queueDraw = nullptr;
    int redrawFrames = 1;
    int framesSinceRedraw = 0;
    bool newPoint = false;
    std::unique_ptr<unsigned char[]> imagePixels;
    InlineDisplayImage image{};
};

// Reads the control and enable ports; false when none has moved since the last reading.
bool ReadPorts(Plugin& p)
{
    bool moved = !p.portsRead;
    for (int k = 0; k <= ControlCount; ++k) {
        const float* port = k < ControlCount ? p.controls[k] : p.enabled;
        const Plugin::PortReading r{port, port != nullptr ? *port : 0.0f};
        const Plugin::PortReading& last = p.readings[k];
        moved = moved || r.port != last.port || std::memcmp(&r.value, &last.value, sizeof r.value) != 0;
        p.readings[k] = r;
    }
    p.portsRead = true;
    return moved;
}

// A host's enable control bypasses at 0 or below; an unconnected or broken one enables.
bool Enabled(const Plugin& p)
{
    const Plugin::PortReading& enabled = p.readings[ControlCount];
    return enabled.port == nullptr || !(enabled.value <= 0.0f);
}

// Writes the bytes of the controls that moved and applies them; all of them when forced
// (then the gain is set without a glide). Bypass On stays in the plug-in layer.
void DeliverControls(Plugin& p, bool all)
{
    if (!ReadPorts(p) && !all) return;
    bool changed = false;
    for (int k = 0; k < ControlCount; ++k) {
        const Plugin::PortReading& r = p.readings[k];
        std::uint8_t b = r.port != nullptr ? ToByte(Control(k), r.value, p.stereo)
                                           : static_cast<std::uint8_t>(Parameter(k).defaultValue);
        if (Control(k) == Control::Bypass) {
            p.bypassed = b == BypassOnValue || !Enabled(p);
            if (b == BypassOnValue) b = all ? 0 : p.machineMode;
            p.machineMode = b;
        }
        const bool moved = all || b != p.delivered[k];
        p.machine->globals.bytes[k] = moved ? b : NoNewValue;
        p.delivered[k] = b;
        changed = changed || moved;
    }
    const bool gainMoved = p.machine->globals.bytes[int(Control::MasterGain)] != NoNewValue;
    const double before = p.machine->shaper.masterGain * p.glide;
    if (changed) p.machine->ApplyParameters();
    if (all) {
        p.glide = 1.0;
        p.glideLeft = 0;
    } else if (gainMoved) {
        // From the gain heard now, wherever an earlier glide had got to.
        p.glide = before / p.machine->shaper.masterGain;
        p.glideStep = std::pow(1.0 / p.glide, 1.0 / p.glideFrames);
        p.glideLeft = p.glideFrames;
    }
}

// The crossfade's weight of the dry signal: a smooth step, level at both ends.
float DryWeight(int position, int frames)
{
    const float x = static_cast<float>(position) / static_cast<float>(frames);
    return x * x * (3.0f - 2.0f * x);
}

// The host's planar frames onto the machine's scale, interleaved by `channels`.
void ToScratch(const float* const* in, int channels, uint32_t offset, float* scratch, int n)
{
    int i = 0;
    if (channels == 2) {
        const float* l = in[0] + offset;
        const float* r = in[1] + offset;
        for (; i + 4 <= n; i += 4) {
            const Float4 a = Load4(l + i) * ToHostScale, b = Load4(r + i) * ToHostScale;
            Store4(scratch + 2 * i, __builtin_shufflevector(a, b, 0, 4, 1, 5));
            Store4(scratch + 2 * i + 4, __builtin_shufflevector(a, b, 2, 6, 3, 7));
        }
        for (; i < n; ++i) {
            scratch[2 * i] = l[i] * ToHostScale;
            scratch[2 * i + 1] = r[i] * ToHostScale;
        }
    } else {
        const float* x = in[0] + offset;
        for (; i + 4 <= n; i += 4) Store4(scratch + i, Load4(x + i) * ToHostScale);
        for (; i < n; ++i) scratch[i] = x[i] * ToHostScale;
    }
}

// The machine's frames back on the host's scale, into its planar buffers.
void FromScratch(const float* scratch, int channels, float* const* out, uint32_t offset, int n)
{
    int i = 0;
    if (channels == 2) {
        float* l = out[0] + offset;
        float* r = out[1] + offset;
        for (; i + 4 <= n; i += 4) {
            const Float4 a = Load4(scratch + 2 * i), b = Load4(scratch + 2 * i + 4);
            Store4(l + i, __builtin_shufflevector(a, b, 0, 2, 4, 6) * FromHostScale);
            Store4(r + i, __builtin_shufflevector(a, b, 1, 3, 5, 7) * FromHostScale);
        }
        for (; i < n; ++i) {
            l[i] = scratch[2 * i] * FromHostScale;
            r[i] = scratch[2 * i + 1] * FromHostScale;
        }
    } else {
        float* y = out[0] + offset;
        for (; i + 4 <= n; i += 4) Store4(y + i, Load4(scratch + i) * FromHostScale);
        for (; i < n; ++i) y[i] = scratch[i] * FromHostScale;
    }
}

// Copies n frames of a channel into the dry ring from `at`, or out of it.
void ToRing(float* ring, int at, const float* from, int n)
{
    const int first = std::min(n, DryCapacity - at);
    std::copy_n(from, first, ring + at);
    std::copy_n(from + first, n - first, ring);
}
void FromRing(const float* ring, int at, float* to, int n)
{
    const int first = std::min(n, DryCapacity - at);
    std::copy_n(ring + at, first, to);
    std::copy_n(ring, n - first, to + first);
}

// The output of one chunk: the machine's frames (host scale, interleaved by `channels`) with
// the gain glide, crossfaded with the dry frames. Settled and not bypassed, it is the
// machine's output exactly; settled and bypassed, the delayed input exactly.
void WriteOutput(Plugin& p, const float* shaped, int channels, uint32_t offset, int n)
{
    const int target = p.bypassed ? p.fadeFrames : 0;
    const int dryStart = p.dryWrite - n - p.latencyFrames;
    if (p.fadePosition == target && p.glideLeft == 0) {
        if (p.bypassed) {
            for (int c = 0; c < channels; ++c) FromRing(p.dry[c], dryStart & (DryCapacity - 1), p.out[c] + offset, n);
        } else {
            FromScratch(shaped, channels, p.out, offset, n);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (p.fadePosition < target) ++p.fadePosition;
        if (p.fadePosition > target) --p.fadePosition;
        float gain = 1.0f;
        if (p.glideLeft > 0) {
            p.glide = --p.glideLeft == 0 ? 1.0 : p.glide * p.glideStep;
            gain = static_cast<float>(p.glide);
        }
        const float w = DryWeight(p.fadePosition, p.fadeFrames);
        for (int c = 0; c < channels; ++c) {
            const float wet = shaped[channels * i + c] * FromHostScale * gain;
            const float dry = p.dry[c][(dryStart + i) & (DryCapacity - 1)];
            p.out[c][offset + i] = p.fadePosition == 0              ? wet
                                   : p.fadePosition == p.fadeFrames ? dry
                                                                    : wet + w * (dry - wet);
        }
    }
}

const void* Feature(const LV2_Feature* const* features, const char* uri)
{
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

// Takes the UI's messages: a history request rewinds what is sent, flags are kept in the
// machine, where the Windows window keeps them, so that a UI opened later finds them.
void ReadMessages(Plugin& p)
{
    if (p.controlIn == nullptr || p.map == nullptr || p.controlIn->atom.type != p.urids.sequence) return;
    LV2_ATOM_SEQUENCE_FOREACH(p.controlIn, event)
    {
        const AnalyzerMessage m = ReadAnalyzerMessage(p.urids, &event->body);
        if (m.kind == MessageKind::HistoryRequest) {
            p.sent = 0;
            p.sendFlags = true;
        } else if (m.kind == MessageKind::Flags) {
            p.machine->analyzerFlags = m.flags & (AttackGroupFlag | SustainGroupFlag | TestPlotFlag);
        }
    }
}

// Counts the columns the machine recorded since the last look.
void CountColumns(Plugin& p)
{
    const int position = p.machine->shaper.analyzer.ringWrite.load(std::memory_order_relaxed);
    p.recorded += (position - p.ringPosition + RingColumns) % RingColumns;
    p.ringPosition = position;
}

// Sends the columns not yet sent, oldest first, as many as the port's buffer holds; the
// rest go in the next run. Columns the ring no longer keeps are skipped.
void SendColumns(Plugin& p)
{
    if (p.notify == nullptr) return;
    if (p.map == nullptr) {
        p.sent = p.recorded;
        return;
    }
    lv2_atom_forge_set_buffer(&p.forge, reinterpret_cast<std::uint8_t*>(p.notify), p.notify->atom.size);
    LV2_Atom_Forge_Frame frame;
    if (lv2_atom_forge_sequence_head(&p.forge, &frame, 0) == 0) return;
    if (p.sendFlags && WriteFlags(p.forge, p.urids, 0, p.machine->analyzerFlags)) p.sendFlags = false;
    p.sent = std::max(p.sent, p.recorded - RingColumns);
    const AnalyzerRing& ring = p.machine->shaper.analyzer.analyzerRing;
    while (p.sent < p.recorded) {
        const auto back = static_cast<int>(p.recorded - p.sent);
        const int index = (p.ringPosition - back + RingColumns) % RingColumns;
        if (!WriteColumn(p.forge, p.urids, 0, p.sent, index, ring.columns[index])) break;
        ++p.sent;
    }
    lv2_atom_forge_pop(&p.forge, &frame);
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char*, const LV2_Feature* const* features)
{
    const auto fs = static_cast<std::int32_t>(std::lround(rate));
    if (!TransientMachine::IsSupportedSampleRate(fs)) return nullptr;

    Plugin* p = new (std::nothrow) Plugin();
    if (p == nullptr) return nullptr;
    p->stereo = std::strcmp(descriptor->URI, StereoUri) == 0;
    p->sampleRate = rate;
    p->timing.samplesPerSecond = fs;
    p->machine = NewTransientMachine();
    if (p->machine == nullptr) {
        delete p;
        return nullptr;
    }
    p->machine->timingInfo = &p->timing;
    p->machine->callbacks = &p->callbacks;
    // The mixer's Init runs the sample-rate setup.
    p->machine->Init(nullptr);
    if (p->machine->hostMixer == nullptr) {
        p->machine->Destroy(DestroyAndFree);
        delete p;
        return nullptr;
    }
    p->latencyFrames = p->machine->shaper.delaySamples;
    p->fadeFrames = std::max(1, static_cast<int>(std::lround(rate * CrossfadeSeconds)));
    p->glideFrames = std::max(1, static_cast<int>(std::lround(rate * GlideSeconds)));
    p->map = static_cast<LV2_URID_Map*>(const_cast<void*>(Feature(features, LV2_URID__map)));
    if (p->map != nullptr) {
        p->urids = AnalyzerUrids(p->map);
        lv2_atom_forge_init(&p->forge, p->map);
    }
    p->ringPosition = p->machine->shaper.analyzer.ringWrite.load(std::memory_order_relaxed);
    p->queueDraw = static_cast<const InlineDisplayFeature*>(Feature(features, InlineDisplayQueueDrawUri));
    p->redrawFrames = std::max(1, static_cast<int>(std::lround(rate / RedrawsPerSecond)));
    p->trace.Start(rate);
    return p;
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data)
{
    Plugin& p = *static_cast<Plugin*>(instance);
    const uint32_t audio = AudioPorts(p.stereo);
    const uint32_t channels = p.stereo ? 2 : 1;
    if (p.stereo && port == StereoControlAtomPort) {
        p.controlIn = static_cast<const LV2_Atom_Sequence*>(data);
    } else if (p.stereo && port == StereoNotifyAtomPort) {
        p.notify = static_cast<LV2_Atom_Sequence*>(data);
    } else if (port < channels) {
        p.in[port] = static_cast<const float*>(data);
    } else if (port < audio) {
        p.out[port - channels] = static_cast<float*>(data);
    } else if (port < audio + ControlCount) {
        p.controls[port - audio] = static_cast<const float*>(data);
    } else if (port == LatencyPort(p.stereo)) {
        p.latency = static_cast<float*>(data);
    } else if (port == EnabledPort(p.stereo)) {
        p.enabled = static_cast<const float*>(data);
    }
}

// Starts from silence, as a host expects after activation, in the bypass state the
// controls ask for, and tells the latency before the first run.
void Activate(LV2_Handle instance)
{
    Plugin& p = *static_cast<Plugin*>(instance);
    p.machine->InitProcessing(0);
    DeliverControls(p, true);
    for (float(&channel)[DryCapacity] : p.dry) std::fill(std::begin(channel), std::end(channel), 0.0f);
    p.dryWrite = 0;
    p.fadePosition = p.bypassed ? p.fadeFrames : 0;
    p.trace.Start(p.sampleRate);
    p.framesSinceRedraw = 0;
    p.newPoint = false;
    if (p.latency != nullptr) *p.latency = static_cast<float>(p.latencyFrames);
}

// The gain the chunk applied, from the delayed input to the output, into the trace: in
// stretches that neither wrap around the ring nor cross the end of a point.
void TraceGain(Plugin& p, int channels, uint32_t offset, int n)
{
    int at = (p.dryWrite - n - p.latencyFrames) & (DryCapacity - 1);
    for (int i = 0; i < n;) {
        const int m = std::min({n - i, DryCapacity - at, p.trace.FramesLeft()});
        for (int c = 0; c < channels; ++c) p.trace.Add(p.dry[c] + at, p.out[c] + offset + i, m);
        if (p.trace.EndFrames(m)) p.newPoint = true;
        i += m;
        at = (at + m) & (DryCapacity - 1);
    }
}

// Real-time: no allocation, no lock, no system call (the atom forge writes into the
// host's buffer).
void Run(LV2_Handle instance, uint32_t frames)
{
    Plugin& p = *static_cast<Plugin*>(instance);
    ReadMessages(p);
    DeliverControls(p, false);
    TransientMachine& m = *p.machine;
    for (uint32_t done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<uint32_t>(frames - done, ChunkFrames));
        const int channels = p.stereo ? 2 : 1;
        // Every input is read before any output is written, for hosts that process in place.
        ToScratch(p.in, channels, done, p.scratch, n);
        for (int c = 0; c < channels; ++c) ToRing(p.dry[c], p.dryWrite, p.in[c] + done, n);
        p.dryWrite = (p.dryWrite + n) & (DryCapacity - 1);
        const bool produced =
            p.stereo ? m.WorkToStereo(p.scratch, p.scratch, n, ModeProcess) : m.Work(p.scratch, n, ModeProcess);
        if (!produced) std::fill_n(p.scratch, channels * n, 0.0f);
        WriteOutput(p, p.scratch, channels, done, n);
        TraceGain(p, channels, done, n);
        if (p.stereo) CountColumns(p);
        done += static_cast<uint32_t>(n);
    }
    SendColumns(p);
    p.framesSinceRedraw = static_cast<int>(std::min<std::int64_t>(std::int64_t{p.framesSinceRedraw} + frames, 1 << 30));
    if (p.queueDraw != nullptr && p.newPoint && p.framesSinceRedraw >= p.redrawFrames) {
        p.queueDraw->queue_draw(p.queueDraw->handle);
        p.framesSinceRedraw = 0;
        p.newPoint = false;
    }
    if (p.latency != nullptr) *p.latency = static_cast<float>(p.latencyFrames);
}

void Deactivate(LV2_Handle) {}

void Cleanup(LV2_Handle instance)
{
    Plugin* p = static_cast<Plugin*>(instance);
    p->machine->Destroy(DestroyAndFree); // deletes the mixer too
    delete p;
}

// The host's drawing thread, never run(): reads the trace, draws, hands out the pixels.
InlineDisplayImage* Render(void* instance, uint32_t maxWidth, uint32_t maxHeight)
{
    Plugin& p = *static_cast<Plugin*>(instance);
    const ImageSize size = InlineImageSize(maxWidth, maxHeight);
    if (size.width == 0 || size.height == 0) return nullptr;
    if (p.imagePixels == nullptr) {
        p.imagePixels.reset(new (std::nothrow) unsigned char[4 * LargestImageWidth * LargestImageHeight]);
        if (p.imagePixels == nullptr) return nullptr;
    }
    float points[DisplayPoints];
    p.trace.Read(points);
    const int stride = 4 * size.width;
    DrawGainTrace(points, p.imagePixels.get(), size.width, size.height, stride);
    p.image = InlineDisplayImage{p.imagePixels.get(), size.width, size.height, stride};
    return &p.image;
}

const InlineDisplayInterface InlineDisplay = {Render};

const void* ExtensionData(const char* uri)
{
    if (std::strcmp(uri, InlineDisplayInterfaceUri) == 0) return &InlineDisplay;
    return nullptr;
}

const LV2_Descriptor Descriptors[] = {
    {MonoUri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
    {StereoUri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index < 2 ? &Descriptors[index] : nullptr;
}
