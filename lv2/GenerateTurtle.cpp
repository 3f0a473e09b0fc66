// Writes the bundle's quenvar.ttl and presets.ttl at build time: the plug-ins' ports from
// the controls' table and the port layout (lv2/Controls.h), around the project's and the
// plug-ins' headers in quenvar.ttl.in, and the factory presets for both plug-ins, so that
// no port list or control range is kept by hand twice.
//
// quenvar_lv2_turtle TEMPLATE MINOR MICRO QUENVAR_TTL PRESETS_TTL

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lv2/Controls.h"
#include "processor/Processor.h"

namespace {

using namespace quenvar_lv2;

// The factory presets: each sets every control but the bypass (the processor's own at
// their neutral values where it leaves them), so it sounds the same whatever was set
// before. Delta, Listen, the look-ahead and the limiter (off, at the default ceiling) stay
// neutral in every preset, and Stereo Mode Linked, so that the mono and the stereo plug-in's
// presets agree.
struct Preset {
    const char* name; // the URI's last part
    const char* label;
    const char* comment;
    double masterGainDb, attack, sustain, attackShape, sustainShape;
    double mixPercent = Control(ControlId::Mix).defaultValue;
    double focusHpHz = Control(ControlId::FocusHp).defaultValue;
    double focusLpHz = Control(ControlId::FocusLp).defaultValue;
};

constexpr Preset Presets[] = {
    {"punchier-drums", "Punchier Drums",
     "Sharper hits: the attack boosted, the level trimmed so that the peaks stay about where they were", -7.5, 48, 0,
     48, 64},
    {"tighter-room", "Tighter Room", "Less room and ring after each hit: the sustain cut, the attack left as it is", 0,
     0, -52, 64, 64},
    {"softer-attacks", "Softer Attacks", "Gentler hits: the attack cut, a little more body after it, the level made up",
     1.5, -32, 8, 32, 64},
    {"kick-forward", "Kick Forward",
     "The kick brought forward out of a drum bus: the detector hears only the low end, below 150 Hz, so the attack "
     "boost follows the kick's hits",
     -4.5, 44, 0, 64, 64, 100, 20, 150},
    {"hats-forward", "Hats Forward",
     "Hats and cymbals brought forward: the detector hears only the top, above 6 kHz, so the attack boost follows "
     "their strikes",
     -3, 40, 0, 80, 64, 100, 6000, 20000},
    {"room-tamed-by-close-mics", "Room Tamed by the Close Mics",
     "For a room mic: feed the close mics to the key input, and the room's sustain is cut after every hit they hear, "
     "however washy the room itself sounds",
     0, 0, -48, 64, 64},
    {"parallel-punch", "Parallel Punch",
     "A strong attack boost mixed half and half with the input, lined up with it: punch that keeps the body", -3, 64, 0,
     96, 64, 50},
};

// Each control a plug-in's preset sets, with its value.
std::vector<std::pair<ControlId, double>> Values(const Preset& p, bool stereo)
{
    std::vector<std::pair<ControlId, double>> values = {
        {ControlId::MasterGain, p.masterGainDb},   {ControlId::Attack, p.attack},
        {ControlId::Sustain, p.sustain},           {ControlId::AttackShape, p.attackShape},
        {ControlId::SustainShape, p.sustainShape}, {ControlId::Mix, p.mixPercent},
        {ControlId::FocusHp, p.focusHpHz},         {ControlId::FocusLp, p.focusLpHz}};
    for (ControlId c : {ControlId::Delta, ControlId::Listen, ControlId::StereoMode, ControlId::Lookahead,
                        ControlId::Ceiling, ControlId::Limiter})
        if (HasControl(stereo, c)) values.push_back({c, Control(c).defaultValue});
    return values;
}

// The plug-ins' Shaping (the machine's Bypass) is the LV2 layer's own: Off keeps the
// latency and crossfades, which the table's text for the Windows host does not say.
const char* ShapingComment(bool stereo)
{
    return stereo ? "Off passes the input unshaped, still delayed by the latency; switching crossfades. Right Only "
                    "leaves the left channel unshaped"
                  : "Off passes the input unshaped, still delayed by the latency; switching crossfades";
}

// A choice of two, Off and On, which hosts show as a switch.
bool Toggle(ControlId c)
{
    return Control(c).kind == ValueKind::Choice && Control(c).labels.size() == 2;
}
std::string ChoiceText(ControlId c, double value)
{
    return PortChoiceLabel(c, value);
}

// A number as Turtle reads it: a decimal for the stepped controls, an integer otherwise.
std::string Number(double value, bool decimal)
{
    char text[32];
    if (decimal) std::snprintf(text, sizeof text, "%.1f", value);
    else std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return text;
}

// A scale point for the values whose text names a class ("0 (Soft)"): the class.
std::string ValueClass(ControlId c, double value)
{
    char text[32];
    const std::string_view t = FormatValue(c, value, text, sizeof text);
    const std::size_t open = t.find('('), close = t.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
    return std::string(t.substr(open + 1, close - open - 1));
}

// The amounts' ends and middle, named, where a host's generic control would show bare
// numbers: what a cut and a boost do to a hit.
struct AmountLabels {
    ControlId id;
    const char* cut;
    const char* middle;
    const char* boost;
};
constexpr AmountLabels Amounts[] = {
    {ControlId::Attack, "Softer", "Unchanged", "Harder"},
    {ControlId::Sustain, "Shorter", "Unchanged", "Longer"},
};

void ScalePoints(std::ostream& out, const std::pair<double, std::string> (&points)[3])
{
    out << "        lv2:scalePoint ";
    for (int k = 0; k < 3; ++k)
        out << (k == 0 ? "" : " ,\n            ") << "[ rdfs:label \"" << points[k].second << "\" ; rdf:value "
            << Number(points[k].first, false) << " ]";
    out << " ;\n";
}

void Port(std::ostream& out, bool& first)
{
    out << (first ? "    [\n" : " ,\n    [\n");
    first = false;
}

void AudioPort(std::ostream& out, bool& first, std::uint32_t index, bool input, const char* symbol, const char* name,
               const char* channel)
{
    Port(out, first);
    out << "        a lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
        << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol \"" << symbol << "\" ;\n"
        << "        lv2:name \"" << name << "\"";
    if (channel != nullptr) {
        out << " ;\n        pg:group <urn:quenvar:stereo#" << (input ? "in" : "out") << "> ;\n"
            << "        lv2:designation pg:" << channel;
    }
    out << "\n    ]";
}

// The atom ports between the plug-in and its UI: the UI's messages in, and out the levels
// (and in stereo the analyzer's columns).
void AtomPortsOf(std::ostream& out, bool& first, bool stereo)
{
    Port(out, first);
    out << "        a atom:AtomPort , lv2:InputPort ;\n"
        << "        lv2:index " << ControlAtomPort(stereo) << " ;\n"
        << "        lv2:symbol \"control\" ;\n"
        << "        lv2:name \"Control\" ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        lv2:portProperty lv2:connectionOptional ;\n"
        << "        rdfs:comment \""
        << (stereo ? "The UI's messages: a request for the analyzer's history, the analyzer's key flags"
                   : "The UI's messages (none yet)")
        << "\"\n    ]";
    Port(out, first);
    out << "        a atom:AtomPort , lv2:OutputPort ;\n"
        << "        lv2:index " << NotifyAtomPort(stereo) << " ;\n"
        << "        lv2:symbol \"notify\" ;\n"
        << "        lv2:name \"Notify\" ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        rsz:minimumSize 16384 ;\n"
        << "        lv2:portProperty lv2:connectionOptional ;\n"
        << "        rdfs:comment \"The levels for the UI (peaks and gain every 10 ms)"
        << (stereo ? ", and the analyzer's columns as they are recorded" : "") << "\"\n    ]";
}

// A side-chain input: what the detector hears instead of the main input, when connected.
void KeyPortOf(std::ostream& out, bool& first, bool stereo, int channel)
{
    const char* symbols[3] = {"key", "key_l", "key_r"};
    const char* names[3] = {"Key", "Left Key", "Right Key"};
    const char* designations[3] = {"center", "left", "right"};
    const int k = stereo ? 1 + channel : 0;
    const char* plugin = stereo ? StereoUri : MonoUri;
    Port(out, first);
    out << "        a lv2:AudioPort , lv2:InputPort ;\n"
        << "        lv2:index " << KeyPort(stereo, channel) << " ;\n"
        << "        lv2:symbol \"" << symbols[k] << "\" ;\n"
        << "        lv2:name \"" << names[k] << "\" ;\n"
        << "        lv2:portProperty lv2:isSideChain , lv2:connectionOptional ;\n"
        << "        pg:group <" << plugin << "#key> ;\n"
        << "        lv2:designation pg:" << designations[k] << " ;\n"
        << "        rdfs:comment \"What the detector hears instead of the input, when it carries sound"
        << (stereo ? "; a key on one side alone serves both" : "") << "\"\n    ]";
}

void ControlPortOf(std::ostream& out, bool& first, bool stereo, ControlId c)
{
    const ControlSpec& s = Control(c);
    const bool decimal = s.kind == ValueKind::Stepped || s.kind == ValueKind::Continuous;
    const double largest = LargestValue(c, stereo);
    Port(out, first);
    out << "        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << ControlPort(stereo, c) << " ;\n"
        << "        lv2:symbol \"" << s.symbol << "\" ;\n"
        << "        lv2:name \"" << PortName(c) << "\" ;\n"
        << "        lv2:default " << Number(s.defaultValue, decimal) << " ;\n"
        << "        lv2:minimum " << Number(s.minimum, decimal) << " ;\n"
        << "        lv2:maximum " << Number(largest, decimal) << " ;\n";
    const std::string_view unit = s.unit;
    if (unit == "dB") out << "        units:unit units:db ;\n";
    // LV2 has no unit of true peak: the bundle's own (quenvar.ttl.in), which hosts show by
    // its symbol and format
    if (unit == "dBTP") out << "        units:unit <urn:quenvar:dbtp> ;\n";
    if (unit == "%") out << "        units:unit units:pc ;\n";
    // a frequency is heard in octaves, so a host's knob moves over them evenly
    if (unit == "Hz") out << "        units:unit units:hz ;\n        lv2:portProperty pprops:logarithmic ;\n";
    if (s.kind == ValueKind::Stepped) out << "        pprops:rangeSteps " << LargestStep(c, stereo) + 1 << " ;\n";
    // the controls that glide take any value between whole units
    if (s.kind == ValueKind::Integer && !GlidesInProcessor(c)) out << "        lv2:portProperty lv2:integer ;\n";
    if (Toggle(c)) {
        out << "        lv2:portProperty lv2:toggled , lv2:integer ;\n";
    } else if (s.kind == ValueKind::Choice) {
        out << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n        lv2:scalePoint ";
        for (int v = 0; v <= static_cast<int>(largest); ++v)
            out << (v == 0 ? "" : " ,\n            ") << "[ rdfs:label \"" << ChoiceText(c, v) << "\" ; rdf:value " << v
                << " ]";
        out << " ;\n";
    } else if (s.kind == ValueKind::Integer && !ValueClass(c, s.minimum).empty()) {
        // The classes at the ends and at the default, where a host's menu would offer them.
        ScalePoints(out, {{s.minimum, ValueClass(c, s.minimum)},
                          {s.defaultValue, ValueClass(c, s.defaultValue)},
                          {largest, ValueClass(c, largest)}});
    } else {
        for (const AmountLabels& a : Amounts)
            if (a.id == c) ScalePoints(out, {{s.minimum, a.cut}, {s.defaultValue, a.middle}, {largest, a.boost}});
    }
    out << "        rdfs:comment \"" << (c == ControlId::Bypass ? ShapingComment(stereo) : s.comment) << "\"\n    ]";
}

std::string Ports(bool stereo)
{
    std::ostringstream out;
    bool first = true;
    if (stereo) {
        AudioPort(out, first, 0, true, "in_l", "Left In", "left");
        AudioPort(out, first, 1, true, "in_r", "Right In", "right");
        AudioPort(out, first, 2, false, "out_l", "Left Out", "left");
        AudioPort(out, first, 3, false, "out_r", "Right Out", "right");
    } else {
        AudioPort(out, first, 0, true, "in", "In", nullptr);
        AudioPort(out, first, 1, false, "out", "Out", nullptr);
    }
    for (const ControlSpec& s : Controls()) ControlPortOf(out, first, stereo, s.id);
    Port(out, first);
    out << "        a lv2:OutputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << LatencyPort(stereo) << " ;\n"
        << "        lv2:symbol \"latency\" ;\n"
        << "        lv2:name \"Latency\" ;\n"
        << "        lv2:designation lv2:latency ;\n"
        << "        lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
        << "        lv2:minimum 0 ;\n"
        << "        lv2:maximum " << Processor::LongestLatency << " ;\n"
        << "        units:unit units:frame\n    ]";
    Port(out, first);
    out << "        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << EnabledPort(stereo) << " ;\n"
        << "        lv2:symbol \"enabled\" ;\n"
        << "        lv2:name \"Enabled\" ;\n"
        << "        lv2:designation lv2:enabled ;\n"
        << "        lv2:portProperty lv2:toggled , lv2:integer ;\n"
        << "        lv2:default 1 ;\n"
        << "        lv2:minimum 0 ;\n"
        << "        lv2:maximum 1 ;\n"
        << "        rdfs:comment \"The host's bypass: off bypasses as Bypass On does\"\n    ]";
    if (stereo) AtomPortsOf(out, first, true);
    for (int k = ControlCount; k < AllControlCount; ++k)
        if (HasControl(stereo, static_cast<ControlId>(k))) ControlPortOf(out, first, stereo, static_cast<ControlId>(k));
    for (int channel = 0; channel < (stereo ? 2 : 1); ++channel) KeyPortOf(out, first, stereo, channel);
    if (!stereo) AtomPortsOf(out, first, false);
    return out.str();
}

// A preset value must be one the port takes as it is: within its range and on its grid.
bool CheckPreset(const Preset& p)
{
    for (const auto& [c, v] : Values(p, true)) {
        if (Settle(c, v) != v) {
            std::cerr << "quenvar_lv2_turtle: preset " << p.name << ": " << Control(c).symbol << " " << v
                      << " is not a value of the control\n";
            return false;
        }
    }
    return true;
}

std::string PresetsTurtle()
{
    std::ostringstream out;
    out << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
        << "# Factory presets, the same for both plug-ins. Each sets every control but the bypass,\n"
        << "# so it sounds the same whatever was set before.\n";
    for (const char* plugin : {MonoUri, StereoUri}) {
        for (const Preset& p : Presets) {
            const auto values = Values(p, plugin == StereoUri);
            out << "\n<" << plugin << ":" << p.name << ">\n"
                << "    a pset:Preset ;\n"
                << "    lv2:appliesTo <" << plugin << "> ;\n"
                << "    rdfs:label \"" << p.label << "\" ;\n"
                << "    rdfs:comment \"" << p.comment << "\" ;\n"
                << "    lv2:port\n";
            for (std::size_t k = 0; k < values.size(); ++k)
                out << "        [ lv2:symbol \"" << Control(values[k].first).symbol << "\" ; pset:value "
                    << Number(values[k].second, true) << " ]" << (k + 1 < values.size() ? " ,\n" : " .\n");
        }
    }
    return out.str();
}

// Every occurrence of the marker; false when there is none.
bool Replace(std::string& text, std::string_view marker, const std::string& with)
{
    bool found = false;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size())) {
        text.replace(at, marker.size(), with);
        found = true;
    }
    if (!found) std::cerr << "quenvar_lv2_turtle: no " << marker << " in the template\n";
    return found;
}

bool Write(const char* path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) std::cerr << "quenvar_lv2_turtle: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::cerr << "usage: quenvar_lv2_turtle TEMPLATE MINOR MICRO QUENVAR_TTL PRESETS_TTL\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string ttl((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::cerr << "quenvar_lv2_turtle: cannot read " << argv[1] << "\n";
        return 1;
    }
    for (const Preset& p : Presets)
        if (!CheckPreset(p)) return 1;
    const bool filled =
        Replace(ttl, "@QUENVAR_LV2_MINOR_VERSION@", argv[2]) && Replace(ttl, "@QUENVAR_LV2_MICRO_VERSION@", argv[3]) &&
        Replace(ttl, "@MONO_PORTS@", Ports(false)) && Replace(ttl, "@STEREO_PORTS@", Ports(true));
    if (!filled) return 1;
    return Write(argv[4], ttl) && Write(argv[5], PresetsTurtle()) ? 0 : 1;
}
