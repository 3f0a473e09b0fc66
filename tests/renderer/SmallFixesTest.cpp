// Small things said right: one clipped sample in the singular, -j without -o refused as
// the usage says, a master gain between its steps named with the step it became, a full
// device named as one, and -q folding a batch's clip warnings into its summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Silence with one loud sample, which --master-gain 6 takes past full scale.
Sound OneLoudSample()
{
    Sound s;
    s.samples.assign(4000, 0.0);
    s.samples[1000] = 0.9;
    Quantise(s);
    return s;
}

TEST(SmallFixes, OneClippedSampleIsSaidInTheSingular)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), OneLoudSample());
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--master-gain", "6"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("1 sample went past full scale and was clipped"), std::string::npos) << r.err;
}

TEST(SmallFixes, JobsWithoutAnOutputFolderIsAWrongCommandLine)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), OneLoudSample());
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "-j", "2"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("give --out-dir DIR too"), std::string::npos) << r.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.wav"});
}

TEST(SmallFixes, AMasterGainBetweenStepsNamesTheStepItBecame)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), OneLoudSample());
    RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--master-gain", "0.1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("--master-gain 0.1 is not one of its steps of 0.375 dB, so it renders at 0.000 dB"),
              std::string::npos)
        << r.err;
    r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--master-gain", "0.375"});
    EXPECT_EQ(r.err.find("is not one of its steps"), std::string::npos) << r.err;
    // in a batch, once
    WriteSound(dir.Path("b.wav"), OneLoudSample());
    r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("b.wav"), "-o", dir.Path("out"), "--master-gain", "0.1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Count(r.err, "is not one of its steps"), 1u) << r.err;
}

TEST(SmallFixes, DevFullGetsNoSpaceAdvice)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), OneLoudSample());
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), "/dev/full"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the device '/dev/full' has no space"), std::string::npos) << r.err;
}

} // namespace
