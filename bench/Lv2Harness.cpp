// A small LV2 host for bench/compare-peer: runs one plug-in at 44100 Hz on the benchmarks'
// stereo drum loop in blocks of a given size, so that our plug-in and a peer shape the same
// input in the same host. Only the run() calls are timed; prints the seconds they took.
//
//   quenvar_lv2_harness URI FRAMES BLOCK [symbol=value ...] [--check]
//
// Control inputs keep their defaults unless given as symbol=value. --check also prints the
// level and a checksum of every audio port, to see that the settings shape.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchCases.h"
#include "tests/support/TestSignals.h"

namespace {

// Runs one LV2 plug-in offline and measures how long its run() calls take. The command line is
// parsed first, then the plug-in is found through lilv, its required features are checked, and
// each port gets storage in a Port record. Settings overwrite control values before the plug-in is
// instantiated and its ports are connected by address. The block loop then refills inputs, times
// run() and, with --check, gathers levels from the same buffers. The Urids table, the option
// values and the Port records are shared with the plug-in by pointer, so they have to stay in
// place until the instance is freed.
constexpr double SampleRate = 44100.0;
// Room for an atom port's sequence when the plug-in asks for no minimum size.
constexpr std::size_t DefaultAtomBytes = 8192;

// Two-way URI table behind the map and unmap features: the hash map answers URI to number, the
// vector number to URI. Entry uris[id - 1] belongs to id, so entries are only appended, never
// removed or reordered.
struct Urids {
    std::unordered_map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;

    LV2_URID Map(const char* uri)
    {
        // Ids start at 1 because LV2 reserves 0 for "no URID": the first URI gets 1, the next new
        // one 2. try_emplace leaves an existing entry alone, so a repeated URI gets its earlier id
        // back and the vector doesn't grow.
        const auto [it, added] = ids.try_emplace(uri, static_cast<LV2_URID>(uris.size() + 1));
        if (added) uris.emplace_back(uri);
        return it->second;
    }
    const char* Unmap(LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }
};

// LV2 calls back through a plain C function pointer plus a handle; the handle is the address of
// the Urids in main.
LV2_URID MapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<Urids*>(handle)->Map(uri);
}

const char* UnmapUri(LV2_URID_Unmap_Handle handle, LV2_URID id)
{
    return static_cast<Urids*>(handle)->Unmap(id);
}

enum class Kind { AudioIn, AudioOut, ControlIn, ControlOut, AtomIn, AtomOut, Other };

// Storage and description of one port, at the same index as in the plug-in. The plug-in is given
// the address of value or of a vector's data, so once connected neither the ports vector nor these
// buffers may be resized.
struct Port {
    std::string symbol;
    Kind kind = Kind::Other;
    // Read by the plug-in for a control input, written by it for a control output.
    float value = 0.0f;
    std::vector<float> audio;
    // Atom sequences, 8-byte aligned as atoms need.
    std::vector<std::uint64_t> atom;
    // Over the run, for --check: the level, and an FNV-1a hash of the samples' bits.
    double squares = 0.0;
    float peak = 0.0f;
    std::uint64_t checksum = 1469598103934665603u;
};

void Usage(const char* program)
{
    std::fprintf(stderr, "usage: %s URI FRAMES BLOCK [symbol=value ...] [--check]\n", program);
}

} // namespace

// Exit code 2 means a bad command line or setting, 1 a plug-in that can't be found, lacks a
// feature or fails to instantiate.
int main(int argc, char** argv)
{
    if (argc < 4) {
        Usage(argv[0]);
        return 2;
    }
    const char* uri = argv[1];
    const long frames = std::atol(argv[2]);
    const int block = std::atoi(argv[3]);
    if (frames <= 0 || block <= 0) {
        Usage(argv[0]);
        return 2;
    }
    bool check = false;
    std::vector<std::pair<std::string, float>> settings;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        // "gain=3" splits into symbol and number, while "=3" has no symbol and ends in the usage
        // text. Whether the symbol exists can only be checked later, once the ports are known.
        const std::size_t eq = a.find('=');
        if (a == "--check") {
            check = true;
        } else if (eq != std::string::npos && eq > 0) {
            char* end = nullptr;
            const float v = std::strtof(a.c_str() + eq + 1, &end);
            // Rejects both "gain=", where nothing was converted, and "gain=3dB", where text is
            // left over.
            if (end == a.c_str() + eq + 1 || *end != '\0') {
                std::fprintf(stderr, "%s: not a number\n", a.c_str());
                return 2;
            }
            settings.emplace_back(a.substr(0, eq), v);
        } else {
            Usage(argv[0]);
            return 2;
        }
    }

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uriNode = lilv_new_uri(world, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
    lilv_node_free(uriNode);
    if (plugin == nullptr) {
        std::fprintf(stderr, "%s: no such plug-in on LV2_PATH\n", uri);
        lilv_world_free(world);
        return 1;
    }

    // The features the plug-ins ask for: URIDs, and the block lengths as options.
    Urids urids;
    LV2_URID_Map map{&urids, MapUri};
    LV2_URID_Unmap unmap{&urids, UnmapUri};
    const auto blockLength = static_cast<std::int32_t>(block);
    const auto rate = static_cast<float>(SampleRate);
    const LV2_URID intType = urids.Map(LV2_ATOM__Int);
    const LV2_URID floatType = urids.Map(LV2_ATOM__Float);
    // The options hold pointers to blockLength and rate, not copies. The zeroed last entry ends
    // the array, which carries no count.
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t), intType, &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), intType, &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t), intType,
         &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &rate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    // Carries no data: its presence alone is the host's promise that block lengths are bounded.
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // Also the list that required features are compared with below, so a feature added here counts
    // as provided. The null pointer ends it for the plug-in and for that loop.
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    bool missing = false;
    // Goes on after a missing feature, so that one start reports them all.
    LILV_FOREACH(nodes, i, required)
    {
        const char* feature = lilv_node_as_uri(lilv_nodes_get(required, i));
        bool provided = false;
        for (const LV2_Feature* const* f = features; *f != nullptr; ++f)
            provided = provided || std::strcmp((*f)->URI, feature) == 0;
        if (!provided) {
            std::fprintf(stderr, "%s needs %s, which this harness does not provide\n", uri, feature);
            missing = true;
        }
    }
    lilv_nodes_free(required);
    if (missing) {
        lilv_world_free(world);
        return 1;
    }

    // Every port connected: audio to block-sized buffers, controls to values, atoms to
    // sequences, anything else (CV) to a block of silence.
    LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* minimumSize = lilv_new_uri(world, LV2_RESIZE_PORT__minimumSize);
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<float> minimum(count), maximum(count), defaults(count);
    // lilv gives NaN for a bound or default the plug-in doesn't state. Comparisons with NaN are
    // false, so a missing bound lets any value through the range check further down.
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    std::vector<Port> ports(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* lp = lilv_plugin_get_port_by_index(plugin, i);
        Port& p = ports[i];
        p.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, lp));
        const bool input = lilv_port_is_a(plugin, lp, inputClass);
        if (lilv_port_is_a(plugin, lp, audioClass)) {
            p.kind = input ? Kind::AudioIn : Kind::AudioOut;
        } else if (lilv_port_is_a(plugin, lp, controlClass)) {
            p.kind = input ? Kind::ControlIn : Kind::ControlOut;
            // Falls back from default to minimum to 0: with no default and a minimum of -24, the
            // control starts at -24.
            p.value = std::isnan(defaults[i]) ? (std::isnan(minimum[i]) ? 0.0f : minimum[i]) : defaults[i];
        } else if (lilv_port_is_a(plugin, lp, atomClass)) {
            p.kind = input ? Kind::AtomIn : Kind::AtomOut;
            std::size_t bytes = DefaultAtomBytes;
            // The stated size only ever raises the default: 4096 still gives 8192 bytes, 65536
            // gives 65536. A negative number is cut to 0 before the cast, which would otherwise
            // turn it into a huge size.
            if (LilvNodes* sizes = lilv_port_get_value(plugin, lp, minimumSize)) {
                const LilvNode* n = lilv_nodes_get_first(sizes);
                if (n != nullptr && lilv_node_is_int(n))
                    bytes = std::max(bytes, static_cast<std::size_t>(std::max(0, lilv_node_as_int(n))));
                lilv_nodes_free(sizes);
            }
            // Rounds up to whole 8-byte words: 8192 bytes take 1024 words, 8193 take 1025.
            p.atom.assign((bytes + 7) / 8, 0);
        }
        if (p.kind == Kind::AudioIn || p.kind == Kind::AudioOut || p.kind == Kind::Other)
            p.audio.assign(static_cast<std::size_t>(block), 0.0f);
    }
    for (LilvNode* n : {audioClass, controlClass, atomClass, inputClass, minimumSize}) lilv_node_free(n);

    // Settings apply in command-line order, so if a symbol is given twice the later value stands.
    for (const auto& setting : settings) {
        // not a structured binding: the lambda below captures the symbol, which clang 14 refuses
        const std::string& symbol = setting.first;
        const auto value = setting.second;
        const auto it = std::find_if(ports.begin(), ports.end(), [&](const Port& p) { return p.symbol == symbol; });
        // The port's index also finds its range in minimum and maximum. For an unknown symbol it
        // equals count, and the check below returns before it is used.
        const auto i = static_cast<std::size_t>(it - ports.begin());
        if (it == ports.end() || it->kind != Kind::ControlIn) {
            std::fprintf(stderr, "%s: %s is not a control input\n", uri, symbol.c_str());
            lilv_world_free(world);
            return 2;
        }
        // A value out of range is most likely a setting in the wrong units.
        if (value < minimum[i] || value > maximum[i]) {
            std::fprintf(stderr, "%s: %s=%g is outside %g to %g\n", uri, symbol.c_str(), static_cast<double>(value),
                         static_cast<double>(minimum[i]), static_cast<double>(maximum[i]));
            lilv_world_free(world);
            return 2;
        }
        it->value = value;
    }

    LilvInstance* instance = lilv_plugin_instantiate(plugin, SampleRate, features);
    if (instance == nullptr) {
        std::fprintf(stderr, "%s: instantiation failed\n", uri);
        lilv_world_free(world);
        return 1;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        Port& p = ports[i];
        // Atom ports are recognised by their non-empty buffer, which is at least DefaultAtomBytes
        // long; the remaining kinds own a block of floats.
        void* data = p.kind == Kind::ControlIn || p.kind == Kind::ControlOut ? static_cast<void*>(&p.value)
                     : p.atom.empty()                                        ? static_cast<void*>(p.audio.data())
                                                                             : static_cast<void*>(p.atom.data());
        lilv_instance_connect_port(instance, i, data);
    }

    // Ten seconds of the drum loop, repeated, on LV2's scale (full scale 1.0); the inputs
    // take its channels in turn.
    const long loop = 10 * 44100;
    // Generated once, ahead of the timed loop. Samples are interleaved, so frame f lies at 2 * f
    // and 2 * f + 1.
    std::vector<float> drums = DrumLoopStereo(loop);
    for (float& s : drums) s = static_cast<float>(s / ShaperFullScale);
    const LV2_URID sequenceType = urids.Map(LV2_ATOM__Sequence);
    const LV2_URID chunkType = urids.Map(LV2_ATOM__Chunk);

    lilv_instance_activate(instance);
    std::chrono::steady_clock::duration spent{};
    for (long done = 0; done < frames; done += block) {
        // The last block may be shorter: 1000 frames in blocks of 256 run as 256, 256, 256 and
        // 232.
        const auto n = static_cast<std::uint32_t>(std::min<long>(block, frames - done));
        // Starts at 0 in each block, so a given input port keeps the same channel throughout. A
        // mono plug-in hears only the first channel, and a third input gets the first again.
        int channel = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            Port& p = ports[i];
            if (p.kind == Kind::AudioIn) {
                // The frame index wraps at the loop's end, also inside a block: with blocks of
                // 256, the one starting at frame 440832 reaches frame 0 again at k = 168.
                for (std::uint32_t k = 0; k < n; ++k)
                    p.audio[k] = drums[static_cast<std::size_t>(2 * ((done + k) % loop) + channel)];
                channel = 1 - channel;
            } else if (p.kind == Kind::AtomIn || p.kind == Kind::AtomOut) {
                // An empty sequence in; out, the whole buffer offered, as hosts do every block.
                auto* atom = reinterpret_cast<LV2_Atom*>(p.atom.data());
                const bool in = p.kind == Kind::AtomIn;
                // Written before each run because an output's header is the plug-in's to
                // overwrite. An atom's size leaves out its own 8-byte header, so a default output
                // buffer offers 8192 - 8 = 8184 bytes.
                atom->type = in ? sequenceType : chunkType;
                atom->size = static_cast<std::uint32_t>(
                    in ? sizeof(LV2_Atom_Sequence_Body) : p.atom.size() * sizeof(std::uint64_t) - sizeof(LV2_Atom));
                if (in) reinterpret_cast<LV2_Atom_Sequence*>(atom)->body = LV2_Atom_Sequence_Body{0, 0};
            }
        }
        // Filling the inputs before this point and measuring levels after the run stay outside the
        // sum.
        const auto start = std::chrono::steady_clock::now();
        lilv_instance_run(instance, n);
        spent += std::chrono::steady_clock::now() - start;
        if (!check) continue;
        for (std::uint32_t i = 0; i < count; ++i) {
            Port& p = ports[i];
            if (p.kind != Kind::AudioIn && p.kind != Kind::AudioOut) continue;
            for (std::uint32_t k = 0; k < n; ++k) {
                const float s = p.audio[k];
                // Summed in double, as a float total would lose small squares over a long run.
                p.squares += static_cast<double>(s) * s;
                p.peak = std::max(p.peak, std::fabs(s));
                // Copies the float's bit pattern, so even outputs that compare equal, such as 0.0
                // and -0.0, give different checksums.
                std::uint32_t bits = 0;
                std::memcpy(&bits, &s, sizeof bits);
                p.checksum = (p.checksum ^ bits) * 1099511628211u;
            }
        }
    }
    // Teardown runs in reverse: deactivate, free the instance, then the world that owns the
    // plug-in's data.
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    lilv_world_free(world);

    // The seconds stand alone on the first line of standard output; error messages go to stderr.
    std::printf("%.6f\n", std::chrono::duration<double>(spent).count());
    if (check) {
        for (const Port& p : ports) {
            if (p.kind != Kind::AudioIn && p.kind != Kind::AudioOut) continue;
            // The block lengths add up to exactly frames, so that is the number of squares summed
            // per port.
            const double rms = std::sqrt(p.squares / static_cast<double>(frames));
            // Crest is peak over rms: an rms of 0.1 with a peak of 0.5 prints as -20.00 dBFS and
            // 13.98 dB.
            std::printf("%-8s rms %.5f (%6.2f dBFS)  peak %.5f  crest %5.2f dB  checksum %016llx\n", p.symbol.c_str(),
                        rms, 20.0 * std::log10(rms), static_cast<double>(p.peak),
                        20.0 * std::log10(static_cast<double>(p.peak) / rms),
                        static_cast<unsigned long long>(p.checksum));
        }
    }
    return 0;
}
