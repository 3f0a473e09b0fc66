// Option values are read strictly, in the units and the texts the host shows.
#include <gtest/gtest.h>

#include <string>

#include "renderer/MachineSettings.h"
#include "renderer/ToolError.h"

namespace {

// Feeds tables of option texts to the parsers for master gain, amounts, shapes and bypass, and
// compares the byte each returns. ByteOrRefused turns a refusal into this value, which no
// std::uint8_t can equal, so one table can hold accepted and refused texts side by side.
constexpr int Refused = -1;

struct ValueCase {
    const char* text;
    int byte; // Refused when the text must be refused
};

// A ToolError must also carry the usage exit code; an exception of another type is not caught here
// and fails the test.
int ByteOrRefused(std::uint8_t (*parse)(const std::string&, const std::string&), const char* text)
{
    try {
        return parse("--option", text);
    } catch (const ToolError& e) {
        EXPECT_EQ(e.exitCode, ExitUsage) << text;
        return Refused;
    }
}

TEST(Options, MasterGainTakesPlainDecimalNumbersOnly)
{
    // The range of -24 to 24 dB is spread evenly over 0 to 128, so the byte is 64 + dB * 8 / 3: 3
    // dB gives 72, -6 gives 48 and .75 gives 66.
    const ValueCase cases[] = {
        {"0", 64},          {"3", 72},        {"-6", 48},       {"+1.5", 68},       {".75", 66},      {"3.", 72},
        {"24", 128},        {"-24", 0},       {"3dB", 72},      {"3 dB", 72},       {"-24 db", 0},    {"0x10", Refused},
        {"0x1p3", Refused}, {"1e1", Refused}, {"inf", Refused}, {"nan", Refused},   {" 3", Refused},  {"3 ", Refused},
        {"", Refused},      {"+", Refused},   {".", Refused},   {"1.2.3", Refused}, {"--3", Refused}, {"24.5", Refused},
        {"3,5", Refused},   {"dB", Refused},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(ByteOrRefused(MasterGainByte, c.text), c.byte) << "'" << c.text << "'";
}

TEST(Options, AmountsAndShapesTakeWholeNumbersOnly)
{
    // The byte is the amount plus 64: +5 gives 69, and 65 is refused because it would pass 128.
    const ValueCase amounts[] = {{"0", 64},       {"-64", 0},      {"64", 128},       {"+5", 69},
                                 {" 5", Refused}, {"5 ", Refused}, {"0x10", Refused}, {"1e1", Refused},
                                 {"", Refused},   {"-", Refused},  {"65", Refused},   {"1.0", Refused}};
    for (const ValueCase& c : amounts) EXPECT_EQ(ByteOrRefused(AmountByte, c.text), c.byte) << "'" << c.text << "'";
    // Shapes are stored as they are, from 0 to 128.
    const ValueCase shapes[] = {{"0", 0}, {"128", 128}, {"\t7", Refused}, {"129", Refused}, {"-0", 0}};
    for (const ValueCase& c : shapes) EXPECT_EQ(ByteOrRefused(ShapeByte, c.text), c.byte) << "'" << c.text << "'";
}

TEST(Options, BypassTakesItsWordsAndTheTextsParamsPrintsInAnyCase)
{
    // The words are matched whole, and the byte's own number is no substitute: "1" is refused
    // although "on" gives 1.
    const ValueCase cases[] = {
        {"off", 0},        {"Off", 0},        {"OFF", 0},        {"on", 1},         {"On", 1},
        {"left-right", 2}, {"Left/Right", 2}, {"LEFT-RIGHT", 2}, {"left/right", 2}, {"onn", Refused},
        {" on", Refused},  {"", Refused},     {"left", Refused}, {"1", Refused}};
    for (const ValueCase& c : cases) EXPECT_EQ(ByteOrRefused(BypassByte, c.text), c.byte) << "'" << c.text << "'";
}

} // namespace
