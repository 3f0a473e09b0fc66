// Quenvar as an LV2 plug-in for Linux hosts: a Processor on the host's buffers, which gives
// the Windows host's machine's bits. Controls are ports in the table's units, settled on
// its grids; the look-ahead is reported as latency (none while it is off), and a side-chain
// input can feed the detector. The plug-in layer adds what a host's mixer expects beyond
// the machine: a bypass that keeps the latency and fades in and out, a master gain that
// glides instead of stepping, and a short mute over a switch that changes the latency (the
// look-ahead, the limiter).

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
#include "lv2/AnalyzerProtocol.h"
#include "lv2/Controls.h"
#include "lv2/InlineDisplay.h"
#include "lv2/LevelMeter.h"
#include "processor/Processor.h"

namespace {

using namespace quenvar_lv2;

// Host buffers are handed on in the processor's chunks, whose delayed input the bypass
// and the gain trace read.
constexpr int ChunkFrames = Processor::ChunkFrames;
// A chunk records far fewer columns than the ring holds, so the ring position's move over
// one chunk tells how many it recorded.
static_assert(ChunkFrames / ColumnSpacing + 1 < RingColumns);

// Switching the bypass crossfades over this long, and a new master gain glides over this
// long: short enough to feel immediate, long enough to be free of clicks and zipper noise.
constexpr double CrossfadeSeconds = 0.010;
constexpr double GlideSeconds = 0.020;
// A switch that changes the latency (the look-ahead, the limiter) moves the output in time,
// which would click: the output fades out over at most this long, the switch comes at
// silence, and it fades in again over this long.
constexpr double SwitchSeconds = 0.003;

struct Plugin {
    explicit Plugin(bool isStereo) : stereo(isStereo), processor(isStereo ? 2 : 1) {}

    bool stereo = false;
    double sampleRate = 44100.0;
    Processor processor;

    const float* in[2] = {};
    float* out[2] = {};
    // Every control of the table by its id (the mono plug-in has no Stereo Mode port).
    const float* controls[AllControlCount] = {};
    float* latency = nullptr;
    const float* enabled = nullptr;
    // The side-chain inputs; null where the host left them unconnected.
    const float* key[2] = {};
    // The control ports and then the enable port as last read (value 0 where unconnected):
    // most runs find that none moved, and deliver nothing.
    struct PortReading {
        const float* port = nullptr;
        float value = 0.0f;
    };
    PortReading readings[AllControlCount + 1];
    bool portsRead = false;
    // The settings last handed to the processor.
    ProcessorSettings settings;

    // The settings that change the latency, as the processor runs them and as the ports ask
    // for them. The latency they give is reported, and the dry signal (the processor's
    // delayed input) is delayed by it, bypassed or not.
    struct LatencySettings {
        bool lookahead = true;
        bool limiter = false;
        bool operator==(const LatencySettings&) const = default;
    };
    LatencySettings latencySettings;
    LatencySettings wantedLatency;
    // The mute over a switch: the output's factor, its change per frame, and the frames
    // left before the switch, at the run's end (0: no switch pending), of which the last
    // fadeOutFrames fade out.
    int switchFrames = 1;
    int fadeOutFrames = 1;
    double switchLevel = 1.0;
    double switchStep = 0.0;
    int framesToSwitch = 0;
    // Frames the rise waits after the switch: a limiter turned on starts from silence, and
    // its output begins only after its latency.
    int holdFrames = 0;

    // Bypass: how far the crossfade has gone from the shaped signal (0) to the dry one
    // (fadeFrames).
    int fadeFrames = 1;
    int fadePosition = 0;
    bool bypassed = false;
    // The machine's own mode (Off or Left/Right), kept while the plug-in is bypassed, so
    // that the shaped signal being faded is the one that was heard.
    BypassMode machineMode = BypassMode::Off;

    // Master gain: the processor applies the new gain at once; this factor on its output
    // starts at old over new and reaches 1 in equal steps of decibels.
    double masterGain = MasterGainFactor(Control(ControlId::MasterGain).defaultValue);
    int glideFrames = 1;
    int glideLeft = 0;
    double glide = 1.0;
    double glideStep = 1.0;

    // The stereo analyzer's columns, sent on the notify port as they are recorded: the
    // history's ring position after the last chunk, how many columns it has recorded in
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

    // The UI's meters and gain view: points measured here, sent on the notify port.
    LevelMeter levels;
};

// Reads the control and enable ports; false when none has moved since the last reading.
bool ReadPorts(Plugin& p)
{
    bool moved = !p.portsRead;
    for (int k = 0; k <= AllControlCount; ++k) {
        const float* port = k < AllControlCount ? p.controls[k] : p.enabled;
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
    const Plugin::PortReading& enabled = p.readings[AllControlCount];
    return enabled.port == nullptr || !(enabled.value <= 0.0f);
}

// Hands the processor the settings of the ports when they moved; all of them when forced
// (then the gain is set without a glide, and the latency's settings switched without the
// mute). Bypass On stays in the plug-in layer; a new latency waits for the mute (Run).
void DeliverControls(Plugin& p, bool all)
{
    if (!ReadPorts(p) && !all) return;
    double values[AllControlCount];
    for (int k = 0; k < AllControlCount; ++k) {
        const auto c = static_cast<ControlId>(k);
        const Plugin::PortReading& r = p.readings[k];
        values[k] = r.port != nullptr ? SettledValue(c, r.value, p.stereo) : Control(c).defaultValue;
    }
    auto bypass = static_cast<BypassMode>(static_cast<int>(values[static_cast<int>(ControlId::Bypass)]));
    p.bypassed = bypass == BypassMode::On || !Enabled(p);
    if (bypass == BypassMode::On) bypass = all ? BypassMode::Off : p.machineMode;
    p.machineMode = bypass;

    ProcessorSettings s;
    s.masterGainDb = values[static_cast<int>(ControlId::MasterGain)];
    s.bypass = bypass;
    s.attack = values[static_cast<int>(ControlId::Attack)];
    s.sustain = values[static_cast<int>(ControlId::Sustain)];
    s.attackShape = values[static_cast<int>(ControlId::AttackShape)];
    s.sustainShape = values[static_cast<int>(ControlId::SustainShape)];
    for (int k = ControlCount; k < AllControlCount; ++k) s.Set(static_cast<ControlId>(k), values[k]);
    p.wantedLatency = {s.lookahead, s.limiter};
    if (all) {
        p.latencySettings = p.wantedLatency;
        p.switchLevel = 1.0;
        p.switchStep = 0.0;
        p.framesToSwitch = 0;
        p.holdFrames = 0;
    }
    s.lookahead = p.latencySettings.lookahead;
    s.limiter = p.latencySettings.limiter;
    const bool gainMoved = s.masterGainDb != p.processor.Settings().masterGainDb;
    p.settings = s;
    p.processor.SetSettings(s);

    const double before = p.masterGain * p.glide;
    if (all || gainMoved) p.masterGain = MasterGainFactor(s.masterGainDb);
    if (all) {
        p.glide = 1.0;
        p.glideLeft = 0;
    } else if (gainMoved) {
        // From the gain heard now, wherever an earlier glide had got to.
        p.glide = before / p.masterGain;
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

// One chunk's output, which the processor has written into the host's buffers, with the
// gain glide, crossfaded with the processor's delayed input. Settled and not bypassed, it
// is the processor's output exactly; settled and bypassed, the delayed input exactly.
void WriteOutput(Plugin& p, int channels, uint32_t offset, int n)
{
    const int target = p.bypassed ? p.fadeFrames : 0;
    if (p.fadePosition == target && p.glideLeft == 0) {
        if (p.bypassed)
            for (int c = 0; c < channels; ++c) std::copy_n(p.processor.DelayedInput(c), n, p.out[c] + offset);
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
            const float wet = p.out[c][offset + i] * gain;
            const float dry = p.processor.DelayedInput(c)[i];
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
// processor, as the Windows window keeps them in the machine, so that a UI opened later
// finds them.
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
            p.processor.SetAnalyzerFlags(m.flags & (AttackGroupFlag | SustainGroupFlag | TestPlotFlag));
        }
    }
}

// Counts the columns the history recorded since the last look.
void CountColumns(Plugin& p)
{
    const int position = p.processor.History().ringWrite.load(std::memory_order_relaxed);
    p.recorded += (position - p.ringPosition + RingColumns) % RingColumns;
    p.ringPosition = position;
}

// Sends the level points and the columns not yet sent, oldest first, as many as the
// port's buffer holds; the rest go in the next run. Columns the ring no longer keeps are
// skipped.
void SendColumns(Plugin& p)
{
    if (p.notify == nullptr) return;
    if (p.map == nullptr) {
        p.sent = p.recorded;
        while (p.levels.Pending() > 0) p.levels.Pop();
        return;
    }
    lv2_atom_forge_set_buffer(&p.forge, reinterpret_cast<std::uint8_t*>(p.notify), p.notify->atom.size);
    LV2_Atom_Forge_Frame frame;
    if (lv2_atom_forge_sequence_head(&p.forge, &frame, 0) == 0) return;
    // the flags, and the rate the columns are counted in, for a UI that has just asked
    if (p.sendFlags && WriteFlags(p.forge, p.urids, 0, p.processor.AnalyzerFlags()) &&
        WriteRate(p.forge, p.urids, 0, static_cast<std::int32_t>(std::lround(p.sampleRate))))
        p.sendFlags = false;
    while (p.levels.Pending() > 0 && WriteLevels(p.forge, p.urids, 0, p.levels.Oldest())) p.levels.Pop();
    p.sent = std::max(p.sent, p.recorded - RingColumns);
    const AnalyzerRing& ring = p.processor.History().analyzerRing;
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
    if (!Processor::IsSupportedSampleRate(rate)) return nullptr;

    Plugin* p = new (std::nothrow) Plugin(std::strcmp(descriptor->URI, StereoUri) == 0);
    if (p == nullptr) return nullptr;
    p->sampleRate = rate;
    p->processor.Prepare(rate);
    p->fadeFrames = std::max(1, static_cast<int>(std::lround(rate * CrossfadeSeconds)));
    p->glideFrames = std::max(1, static_cast<int>(std::lround(rate * GlideSeconds)));
    p->switchFrames = std::max(1, static_cast<int>(std::lround(rate * SwitchSeconds)));
    p->map = static_cast<LV2_URID_Map*>(const_cast<void*>(Feature(features, LV2_URID__map)));
    if (p->map != nullptr) {
        p->urids = AnalyzerUrids(p->map);
        lv2_atom_forge_init(&p->forge, p->map);
    }
    p->ringPosition = p->processor.History().ringWrite.load(std::memory_order_relaxed);
    p->queueDraw = static_cast<const InlineDisplayFeature*>(Feature(features, InlineDisplayQueueDrawUri));
    p->redrawFrames = std::max(1, static_cast<int>(std::lround(rate / RedrawsPerSecond)));
    p->trace.Start(rate);
    p->levels.Start(rate);
    return p;
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data)
{
    Plugin& p = *static_cast<Plugin*>(instance);
    const uint32_t audio = AudioPorts(p.stereo);
    const uint32_t channels = p.stereo ? 2 : 1;
    if (port == ControlAtomPort(p.stereo)) {
        p.controlIn = static_cast<const LV2_Atom_Sequence*>(data);
    } else if (port == NotifyAtomPort(p.stereo)) {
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
    } else if (port >= KeyPort(p.stereo, 0) && port < KeyPort(p.stereo, 0) + channels) {
        p.key[port - KeyPort(p.stereo, 0)] = static_cast<const float*>(data);
    } else {
        for (int k = ControlCount; k < AllControlCount; ++k) {
            const auto c = static_cast<ControlId>(k);
            if (HasControl(p.stereo, c) && port == ControlPort(p.stereo, c))
                p.controls[k] = static_cast<const float*>(data);
        }
    }
}

// Starts from silence, as a host expects after activation, in the bypass state the
// controls ask for, and tells the latency before the first run.
void Activate(LV2_Handle instance)
{
    Plugin& p = *static_cast<Plugin*>(instance);
    DeliverControls(p, true);
    p.processor.Prepare(p.sampleRate);
    p.fadePosition = p.bypassed ? p.fadeFrames : 0;
    p.trace.Start(p.sampleRate);
    p.levels.Start(p.sampleRate);
    p.framesSinceRedraw = 0;
    p.newPoint = false;
    if (p.latency != nullptr) *p.latency = static_cast<float>(p.processor.Latency());
}

// The gain the chunk applied, from the delayed input to the output, into the trace: in
// stretches that do not cross the end of a point.
void TraceGain(Plugin& p, int channels, uint32_t offset, int n)
{
    for (int i = 0; i < n;) {
        const int m = std::min(n - i, p.trace.FramesLeft());
        for (int c = 0; c < channels; ++c) p.trace.Add(p.processor.DelayedInput(c) + i, p.out[c] + offset + i, m);
        if (p.trace.EndFrames(m)) p.newPoint = true;
        i += m;
    }
}

// How far the output ceiling pulls the level down, in dB: the processor's reading at the
// end of its last chunk, the one place the meters take it from (0 with the limiter off).
float CeilingReductionDb(const Plugin& p)
{
    return p.processor.CeilingReductionDb();
}

// The chunk's levels as heard, after the mute, in stretches that do not cross the end of
// a point.
void MeasureLevels(Plugin& p, int channels, uint32_t offset, int n)
{
    for (int i = 0; i < n;) {
        const int m = std::min(n - i, p.levels.FramesLeft());
        for (int c = 0; c < channels; ++c) p.levels.Add(p.processor.DelayedInput(c) + i, p.out[c] + offset + i, m);
        p.levels.EndFrames(m, CeilingReductionDb(p));
        i += m;
    }
}

// Whether a side-chain input carries sound this run: a host may connect silence to an
// input it has nothing for, which must leave the detector on the main input.
bool Sounds(const float* key, uint32_t frames)
{
    if (key == nullptr) return false;
    for (uint32_t i = 0; i < frames; ++i)
        if (key[i] != 0.0f) return true;
    return false;
}

// A new latency (the look-ahead or the limiter switched): the output fades to silence over
// the last 3 ms of this run (all of it if shorter), the processor takes the new settings at
// the next run's start, and the new latency is reported at the end of this one; the next
// run rises from silence. A host moves the track by the new latency from its next cycle,
// so that move and the jump in time both fall in the silence. A rise still going on after
// an earlier switch fades from where it is.
void StartSwitch(Plugin& p, uint32_t frames)
{
    if (p.wantedLatency == p.latencySettings || frames == 0) return;
    p.framesToSwitch = static_cast<int>(frames);
    p.holdFrames = 0;
    p.fadeOutFrames = std::min(p.framesToSwitch, p.switchFrames);
}

// The mute's factor on n frames of the output; at the end of its fade-out (the run's end)
// the processor takes the new latency's settings for the next run.
void MuteOutput(Plugin& p, int channels, uint32_t offset, int n)
{
    if (p.switchStep == 0.0 && p.framesToSwitch == 0) return;
    bool silent = false;
    for (int i = 0; i < n; ++i) {
        if (p.framesToSwitch == p.fadeOutFrames) p.switchStep = -p.switchLevel / p.fadeOutFrames;
        if (p.holdFrames > 0) --p.holdFrames;
        else p.switchLevel = std::clamp(p.switchLevel + p.switchStep, 0.0, 1.0);
        if (p.framesToSwitch > 0 && --p.framesToSwitch == 0) {
            p.switchLevel = 0.0;
            silent = true;
        }
        const auto x = static_cast<float>(p.switchLevel);
        const float gain = x * x * (3.0f - 2.0f * x);
        for (int c = 0; c < channels; ++c) p.out[c][offset + i] *= gain;
    }
    if (silent) {
        p.holdFrames = p.wantedLatency.limiter && !p.latencySettings.limiter ? p.processor.CeilingLatency() : 0;
        p.latencySettings = p.wantedLatency;
        p.settings.lookahead = p.latencySettings.lookahead;
        p.settings.limiter = p.latencySettings.limiter;
        p.processor.SetSettings(p.settings);
        p.switchStep = 1.0 / p.switchFrames;
    } else if (p.switchStep > 0.0 && p.switchLevel == 1.0) {
        p.switchStep = 0.0;
    }
}

// Real-time: no allocation, no lock, no system call (the atom forge writes into the
// host's buffer).
void Run(LV2_Handle instance, uint32_t frames)
{
    Plugin& p = *static_cast<Plugin*>(instance);
    ReadMessages(p);
    DeliverControls(p, false);
    StartSwitch(p, frames);
    const int channels = p.stereo ? 2 : 1;
    // The detector hears the key where one sounds: a channel whose key is missing or
    // silent hears the other's, and with neither it hears the input.
    const bool keyed[2] = {Sounds(p.key[0], frames), channels == 2 && Sounds(p.key[1], frames)};
    const float* key[2] = {keyed[0] ? p.key[0] : p.key[1], keyed[1] ? p.key[1] : p.key[0]};
    const bool anyKey = keyed[0] || keyed[1];
    for (uint32_t done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<uint32_t>(frames - done, ChunkFrames));
        const float* in[2] = {p.in[0] + done, channels == 2 ? p.in[1] + done : nullptr};
        float* out[2] = {p.out[0] + done, channels == 2 ? p.out[1] + done : nullptr};
        const float* keyIn[2] = {anyKey ? key[0] + done : nullptr, anyKey && channels == 2 ? key[1] + done : nullptr};
        // The processor reads the whole chunk before it writes, for hosts that process in place.
        p.processor.Process(in, out, n, anyKey ? keyIn : nullptr);
        WriteOutput(p, channels, done, n);
        TraceGain(p, channels, done, n);
        MuteOutput(p, channels, done, n);
        MeasureLevels(p, channels, done, n);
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
    if (p.latency != nullptr) *p.latency = static_cast<float>(p.processor.Latency());
}

void Deactivate(LV2_Handle) {}

void Cleanup(LV2_Handle instance)
{
    delete static_cast<Plugin*>(instance);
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
