// The processor's own controls on the command line: --mix, --delta, --focus-hp, --focus-lp,
// --listen, --stereo and --lookahead, read by the controls' table, shown by --dry-run and
// the render's report, and handed to the processor as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

// The host's six at their defaults, as every render has said them.
const std::string HostDefaults =
    "Master Gain 0.00 dB, Bypass Off, Attack 0, Sustain 0, Attack Shape 64 (Medium), Sustain Shape 64 (Medium)";

// Two channels of float samples. The expected-format table for WAV outputs keeps float as float,
// so a render of this input writes float too and its samples can be compared exactly.
Sound StereoInput()
{
    return Bursts(44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 9000 + 77, 2205, 220.0, 0.3);
}

// Runs each row as a dry run and checks one of two outcomes: the control's own words at the end of
// the settings line, or a refusal with its message. Values are matched loosely in case and unit
// (50%, 3000hz, MID/SIDE), but not in number format: 5e1 and 2k are refused.
TEST(ProcessorControls, OptionsTakeTheTablesValuesAndRefuseTheRest)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), StereoInput());
    // In each row exactly one of says and error is set. An empty says is not the same as null: the
    // value is accepted but equals the default, as with --mix 100, so the settings line must end
    // right after the host's six.
    const struct {
        std::vector<std::string> options;
        const char* says; // what the settings line adds to the host's; null when refused
        // The message without its "quenvar: " prefix; the loop looks for it within the error
        // output, so more text may follow it.
        const char* error;
    } cases[] = {
        {{"--mix", "0"}, ", Mix 0 %", nullptr},
        {{"--mix", "37.5"}, ", Mix 37.5 %", nullptr},
        {{"--mix", "50%"}, ", Mix 50 %", nullptr},
        {{"--mix", "100"}, "", nullptr},
        {{"--mix", "nan"}, nullptr, "--mix takes a percentage from 0 to 100, not 'nan'"},
        {{"--mix", "100.5"}, nullptr, "--mix takes a percentage from 0 to 100, not '100.5'"},
        {{"--mix", "-1"}, nullptr, "--mix takes a percentage from 0 to 100, not '-1'"},
        {{"--mix", "5e1"}, nullptr, "--mix takes a percentage from 0 to 100, not '5e1'"},
        {{"--mix"}, nullptr, "--mix needs a value"},
        {{"--delta"}, ", Delta On", nullptr},
        {{"--delta", "--delta"}, ", Delta On", nullptr},
        {{"--delta=on"}, nullptr, "--delta takes no value: write it alone"},
        {{"--listen"}, ", Listen On", nullptr},
        {{"--listen=1"}, nullptr, "--listen takes no value: write it alone"},
        {{"--focus-hp", "120.5 Hz"}, ", Focus High-Pass 120 Hz", nullptr},
        {{"--focus-hp", "20000"}, ", Focus High-Pass 20.0 kHz", nullptr},
        {{"--focus-hp", "19"}, nullptr, "--focus-hp takes a frequency from 20 to 20000 Hz, not '19'"},
        {{"--focus-hp", "inf"}, nullptr, "--focus-hp takes a frequency from 20 to 20000 Hz, not 'inf'"},
        {{"--focus-lp", "2k"}, nullptr, "--focus-lp takes a frequency from 20 to 20000 Hz, not '2k'"},
        {{"--focus-lp", "3000hz"}, ", Focus Low-Pass 3.0 kHz", nullptr},
        {{"--focus-lp", "20000"}, "", nullptr},
        {{"--stereo", "unlinked"}, ", Stereo Mode Unlinked", nullptr},
        {{"--stereo", "Mid-Side"}, ", Stereo Mode Mid/Side", nullptr},
        {{"--stereo", "MID/SIDE"}, ", Stereo Mode Mid/Side", nullptr},
        {{"--stereo", "LINKED"}, "", nullptr},
        {{"--stereo", "mid"}, nullptr, "--stereo takes linked, unlinked or mid-side, not 'mid'"},
        {{"--stereo", "2"}, nullptr, "--stereo takes linked, unlinked or mid-side, not '2'"},
        {{"--lookahead", "off"}, ", Look-ahead Off", nullptr},
        {{"--lookahead", "On"}, "", nullptr},
        {{"--lookahead", "0"}, nullptr, "--lookahead takes on or off, not '0'"},
        {{"--lookahead", "--delta"}, nullptr, "--lookahead needs a value before '--delta'"},
        {{"--mix", "50", "--lookahead", "off", "--stereo", "unlinked"},
         ", Mix 50 %, Stereo Mode Unlinked, Look-ahead Off",
         nullptr},
    };
    for (const auto& c : cases) {
        // The row's options go last so that a lone --mix really is the end of the command line.
        // Anything placed after it would be met where its value belongs, and the error would
        // differ, as the row with --lookahead before --delta shows.
        std::vector<std::string> args{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--dry-run"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = RunQuenvar(args);
        // Names the row by its first two words at most; the size check keeps a lone option such as
        // --delta from reading past the end.
        const std::string what = c.options[0] + (c.options.size() > 1 ? " " + c.options[1] : "");
        if (c.says != nullptr) {
            ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
            // The closing newline makes this strict: a control that is named although it stands at
            // its default pushes the newline away and the search fails.
            EXPECT_NE(r.out.find("quenvar: " + HostDefaults + c.says + "\n"), std::string::npos)
                << what << "\n"
                << r.out;
        } else {
            // A refused option ends with code 2 and prints nothing on standard output, not even
            // the settings line.
            EXPECT_EQ(r.exitCode, 2) << what;
            EXPECT_NE(r.err.find(std::string("quenvar: ") + c.error), std::string::npos) << what << ": " << r.err;
            EXPECT_EQ(r.out, "") << what;
        }
    }
    // All the rows share one folder, so this single look at the end covers every run above.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.wav"}) << "--dry-run writes nothing";
}

// At their defaults the new controls say nothing, and the latency --dry-run tells follows
// the look-ahead.
TEST(ProcessorControls, DryRunAndTheReportSayOnlyTheControlsAwayFromTheirDefaults)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), StereoInput());
    const RunResult plain = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--dry-run"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // Takes the first line with its newline and compares it whole, so nothing can be added to it.
    // With no newline at all, npos + 1 wraps to 0, the piece is empty and the comparison fails.
    EXPECT_EQ(plain.out.substr(0, plain.out.find('\n') + 1), "quenvar: " + HostDefaults + "\n");
    // At 44100 Hz, 145 frames are 145 / 44100 = 3.29 ms.
    EXPECT_NE(plain.out.find("latency 145 frames (3.29 ms)"), std::string::npos) << plain.out;
    const RunResult off =
        RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--dry-run", "--lookahead", "off"});
    EXPECT_NE(off.out.find("latency 0 frames (0.00 ms)"), std::string::npos) << off.out;

    // A real render, without --quiet, so the report is printed. The low-pass is given before
    // --delta but reported after it: the line follows the controls' own order, not the command
    // line's.
    const RunResult rendered = RunQuenvar(
        {"render", dir.Path("in.wav"), dir.Path("out.wav"), "--attack", "12", "--focus-lp", "800", "--delta"});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    EXPECT_NE(rendered.out.find("quenvar: Master Gain 0.00 dB, Bypass Off, Attack 12, Sustain 0, Attack Shape 64 "
                                "(Medium), Sustain Shape 64 (Medium), Delta On, Focus Low-Pass 800 Hz\n"),
              std::string::npos)
        << rendered.out;
}

// Each option reaches the processor: the render's output is, bit for bit, what a processor
// given those settings makes of the same buffers.
TEST(ProcessorControls, EachOptionReachesTheProcessor)
{
    // Builds a row's settings from a common start. The 40 and -24 must match the --attack and
    // --sustain values given to the command below. They are not zero because a control such as mix
    // or stereo mode needs some shaping to act on.
    const auto with = [](void (*change)(ProcessorSettings&)) {
        ProcessorSettings s;
        s.attack = 40;
        s.sustain = -24;
        change(s);
        return s;
    };
    // Options and settings say the same thing twice, once for the command line and once for the
    // processor, and must be changed together. The row without options has to stay first, since
    // cases[0] is the baseline for the last check. A value such as 1500.5 must arrive with its
    // fraction, even though the settings line shows 120.5 Hz as 120 Hz.
    const struct {
        std::vector<std::string> options;
        ProcessorSettings settings;
        int channels;
    } cases[] = {
        {{}, with([](ProcessorSettings&) {}), 2},
        {{"--mix", "37.5"}, with([](ProcessorSettings& s) { s.mixPercent = 37.5; }), 2},
        {{"--delta"}, with([](ProcessorSettings& s) { s.delta = true; }), 2},
        {{"--focus-hp", "300"}, with([](ProcessorSettings& s) { s.focusHpHz = 300; }), 2},
        {{"--focus-lp", "1500.5"}, with([](ProcessorSettings& s) { s.focusLpHz = 1500.5; }), 1},
        {{"--listen", "--focus-hp", "1000"},
         with([](ProcessorSettings& s) {
             s.listen = true;
             s.focusHpHz = 1000;
         }),
         2},
        {{"--stereo", "unlinked"}, with([](ProcessorSettings& s) { s.stereoMode = StereoMode::Unlinked; }), 2},
        {{"--stereo", "mid-side"}, with([](ProcessorSettings& s) { s.stereoMode = StereoMode::MidSide; }), 2},
        {{"--lookahead", "off"}, with([](ProcessorSettings& s) { s.lookahead = false; }), 2},
        {{"--lookahead", "off"}, with([](ProcessorSettings& s) { s.lookahead = false; }), 1},
        {{"--mix", "80", "--stereo", "mid-side", "--focus-lp", "5000", "--lookahead", "off", "--master-gain", "-3"},
         with([](ProcessorSettings& s) {
             s.mixPercent = 80;
             s.stereoMode = StereoMode::MidSide;
             s.focusLpHz = 5000;
             s.lookahead = false;
             s.masterGainDb = -3;
         }),
         2},
    };
    for (const auto& c : cases) {
        std::string what = std::to_string(c.channels) + " ch";
        for (const std::string& o : c.options) what += " " + o;
        ScratchFolder dir;
        Sound in = StereoInput();
        // The same bursts as StereoInput in one channel; keep the other arguments in step with it.
        if (c.channels == 1) in = Bursts(44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 9000 + 77, 2205, 220.0, 0.3);
        WriteSound(dir.Path("in.wav"), in);
        // The positions matter: the second render below replaces element 2, the output path, and
        // erases element 3, --raw.
        std::vector<std::string> args{"render", dir.Path("in.wav"), dir.Path("raw.wav"),
                                      "--raw",  "--quiet",          "--attack",
                                      "40",     "--sustain",        "-24"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = RunQuenvar(args);
        ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
        // Computed from the sound in memory, not from the file, so the exact comparison needs the
        // two to hold the same sample values.
        const std::vector<double> expected = ProcessorOutput(in, c.settings);
        const Sound raw = ReadSound(dir.Path("raw.wav"));
        ASSERT_EQ(raw.samples.size(), expected.size()) << what;
        EXPECT_TRUE(raw.samples == expected) << what;
        // without --raw: the same frames from the latency on, as long as the input
        args[2] = dir.Path("out.wav");
        args.erase(args.begin() + 3);
        r = RunQuenvar(args);
        ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
        // A second processor, used only to ask for the latency, which depends on the look-ahead
        // and so is read after the settings and the rate are in place.
        Processor measured(c.channels);
        measured.SetSettings(c.settings);
        measured.Prepare(44100);
        // Latency counts frames while samples are interleaved: 145 frames of stereo are 290
        // samples to skip.
        const std::size_t latency = static_cast<std::size_t>(measured.Latency()) * c.channels;
        // The latency is zero exactly when the look-ahead is off.
        EXPECT_EQ(latency == 0, !c.settings.lookahead) << what;
        const Sound out = ReadSound(dir.Path("out.wav"));
        ASSERT_EQ(out.Frames(), in.Frames()) << what;
        // Reads as many samples from expected as the output has, starting after the latency, so
        // the processor's output must be longer than the input by at least the latency.
        EXPECT_TRUE(std::equal(out.samples.begin(), out.samples.end(), expected.begin() + latency)) << what;
        // the controls change the output: none of them is lost on the way
        if (!c.options.empty()) {
            // Compares the processor with itself on the same input, mono rows with a mono
            // baseline. Together with the exact match above, this shows that the option changed
            // the rendered file; without it, a setting with no effect would pass.
            EXPECT_NE(expected, ProcessorOutput(in, cases[0].settings)) << what;
        }
    }
}

// A mono file has no stereo to link or split: --stereo changes nothing there, and says so.
TEST(ProcessorControls, StereoModeOnAMonoFileIsANote)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), Bursts(44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 9000, 2205, 220.0, 0.3));
    // The reference is rendered without --stereo, which means linked, the default.
    ASSERT_EQ(RunQuenvar({"render", dir.Path("in.wav"), dir.Path("linked.wav"), "--attack", "30", "-q"}).exitCode, 0);
    for (const char* mode : {"unlinked", "mid-side"}) {
        const RunResult r =
            RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--attack", "30", "--stereo", mode});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Compares the whole error output, so the note must come once and alone.
        EXPECT_EQ(r.err, "quenvar: note: '" + dir.Path("in.wav") + "' is mono, so --stereo " + mode +
                             " changes nothing: its one channel is shaped as --stereo linked does\n");
        EXPECT_EQ(ReadSound(dir.Path("out.wav")).samples, ReadSound(dir.Path("linked.wav")).samples) << mode;
    }
}

// Focus filters that cross leave the detector next to nothing: a note says so, and only then.
TEST(ProcessorControls, CrossedFocusFiltersAreANote)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), StereoInput());
    // Equal frequencies count as crossed, as 1000 and 1000 show. The last two rows are exceptions:
    // with the high-pass at its lowest value, 20, or the low-pass at its highest, 20000, there is
    // no note although the one is not below the other.
    const struct {
        // Kept as text because the note repeats the values as they were typed.
        const char* highPass;
        const char* lowPass;
        bool note;
    } cases[] = {{"5000", "100", true},
                 {"1000", "1000", true},
                 {"100", "5000", false},
                 {"20", "20", false},
                 {"20000", "20000", false}};
    for (const auto& c : cases) {
        const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--dry-run", "--focus-hp",
                                        c.highPass, "--focus-lp", c.lowPass});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string note = std::string("quenvar: note: --focus-hp ") + c.highPass + " is not below --focus-lp " +
                                 c.lowPass + ", so the detector hears little between them and shapes little\n";
        // Where no note is due, the error output must be empty, so any other message fails the row
        // as well.
        EXPECT_EQ(r.err, c.note ? note : "") << c.highPass << " " << c.lowPass;
    }
}

} // namespace
