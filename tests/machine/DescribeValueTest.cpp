// Value descriptions: every index and byte value against a table worked out in exact
// decimal arithmetic (tests/data/make_describe_values.py), the documented examples, and
// values far outside any range, which must stay inside the 16-byte buffer.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/MachineFixture.h"

#ifndef QUENVAR_TEST_DATA_DIR
#error "QUENVAR_TEST_DATA_DIR must name tests/data"
#endif

namespace {

struct Expected {
    int index;
    int value;
    std::string text;
    std::string other; // the other neighbour of an exact halfway value, else empty
};

std::vector<Expected> LoadTable()
{
    std::vector<Expected> rows;
    std::ifstream in(QUENVAR_TEST_DATA_DIR "/describe_values.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, '\t')) fields.push_back(field);
        if (fields.size() == 3) fields.emplace_back();
        if (fields.size() != 4) continue;
        rows.push_back(Expected{std::stoi(fields[0]), std::stoi(fields[1]), fields[2], fields[3]});
    }
    return rows;
}

TEST(DescribeValue, EveryIndexAndByteValue)
{
    const std::vector<Expected> table = LoadTable();
    ASSERT_EQ(table.size(), 13u * 256u);
    TestMachine m;
    int halfwayTaken[2] = {0, 0};
    for (const Expected& e : table) {
        const char* text = m->DescribeValue(e.index, e.value);
        ASSERT_NE(text, nullptr) << e.index << " " << e.value;
        ASSERT_LT(std::strlen(text), 16u);
        if (!e.other.empty() && e.other == text) {
            ++halfwayTaken[1];
            continue;
        }
        if (!e.other.empty()) ++halfwayTaken[0];
        EXPECT_EQ(text, e.text) << "index " << e.index << " value " << e.value;
    }
    // Exact halfway values may go either way; say which way this C library went.
    std::cout << "halfway values to the even hundredth: " << halfwayTaken[0] << ", to the odd: " << halfwayTaken[1]
              << "\n";
}

TEST(DescribeValue, DocumentedTexts)
{
    TestMachine m;
    struct Case {
        int index;
        int value;
        const char* text;
    };
    const Case cases[] = {
        {0, 64, "0.00 dB"},     {0, 0, "-24.00 dB"},    {0, 128, "24.00 dB"},
        {0, 62, "-0.75 dB"},    {0, 66, "0.75 dB"},     {1, 0, "Off"},
        {1, 1, "On"},           {1, 2, "Left/Right"},   {1, 3, "Off"},
        {1, 255, "Off"},        {2, 64, "0"},           {2, 0, "-64"},
        {2, 128, "64"},         {3, 0, "-64"},          {4, 32, "32 (Soft)"},
        {4, 33, "33 (Medium)"}, {4, 96, "96 (Hard)"},   {4, 0, "0 (Soft)"},
        {5, 95, "95 (Medium)"}, {5, 96, "96 (Hard)"},   {6, 0, "Peak"},
        {6, 1, "Hilbert"},      {6, 255, "Hilbert"},    {7, 0, "0.10 Hz"},
        {7, 115, "392.42 Hz"},  {7, 128, "1000.00 Hz"}, {7, 255, "9305720.41 Hz"},
        {8, 73, "51.40"},       {9, 57, "21.67"},       {10, 85, "982.17"},
        {10, 128, "10000.00"},  {11, 110, "3785.52"},   {12, 0, "1"},
        {12, 36, "145"},        {12, 128, "513"},
    };
    for (const Case& c : cases) {
        const char* text = m->DescribeValue(c.index, c.value);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text) << "index " << c.index << " value " << c.value;
    }
}

TEST(DescribeValue, UnknownIndicesGiveNull)
{
    TestMachine m;
    for (int index : {13, 14, 255, 256, -1, -13, INT_MIN, INT_MAX}) {
        for (int value : {0, 64, -1}) EXPECT_EQ(m->DescribeValue(index, value), nullptr) << index << " " << value;
    }
}

TEST(DescribeValue, OneSharedBufferAndConstantFixedTexts)
{
    TestMachine m;
    TestMachine other;
    const char* first = m->DescribeValue(0, 62);
    const std::string firstText = first;
    const char* second = other->DescribeValue(2, 100);
    EXPECT_EQ(first, second); // one buffer for every machine
    EXPECT_STREQ(first, "36");
    EXPECT_NE(firstText, first);
    for (int index : {0, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12}) EXPECT_EQ(m->DescribeValue(index, 64), first) << index;

    // fixed texts have addresses of their own, the same on every call, and are not copied
    const char* off = m->DescribeValue(1, 0);
    m->DescribeValue(2, 7);
    EXPECT_EQ(m->DescribeValue(1, 255), off);
    EXPECT_EQ(other->DescribeValue(1, 3), off);
    EXPECT_NE(off, first);
    EXPECT_STREQ(off, "Off");
    EXPECT_STREQ(first, "-57");
    const char* fixed[] = {m->DescribeValue(1, 1), m->DescribeValue(1, 2), m->DescribeValue(6, 0),
                           m->DescribeValue(6, 9)};
    for (const char* f : fixed) EXPECT_NE(f, first);
    EXPECT_EQ(m->DescribeValue(1, 1), fixed[0]);
    EXPECT_EQ(m->DescribeValue(6, 200), fixed[3]);
}

TEST(DescribeValue, ExtremeValuesStayInsideTheBuffer)
{
    // Run under AddressSanitizer: a write past the 16 bytes is reported there. Texts that
    // would not fit come back cut to 15 characters.
    TestMachine m;
    const int values[] = {INT_MIN, INT_MIN + 1, INT_MIN + 64, -1000000, -9861,        -256,   -1,
                          256,     9860,        9861,         1000000,  INT_MAX - 64, INT_MAX};
    for (int index = 0; index < 13; ++index) {
        for (int v : values) {
            const char* text = m->DescribeValue(index, v);
            ASSERT_NE(text, nullptr);
            EXPECT_LT(std::strlen(text), 16u) << index << " " << v;
        }
    }
    // 32-bit results: INT_MIN - 64 and 4 * INT_MAX + 1 wrap
    EXPECT_STREQ(m->DescribeValue(2, INT_MIN), "2147483584");
    EXPECT_STREQ(m->DescribeValue(12, INT_MAX), "-3");
    EXPECT_STREQ(m->DescribeValue(12, INT_MIN), "1");
    EXPECT_STREQ(m->DescribeValue(4, INT_MIN), "-2147483648 (So"); // cut short
    EXPECT_STREQ(m->DescribeValue(4, 1000), "1000 (Hard)");
    EXPECT_STREQ(m->DescribeValue(0, -1000000), "-375024.00 dB");
    EXPECT_STREQ(m->DescribeValue(7, -1000000), "0.00 Hz");
    EXPECT_STREQ(m->DescribeValue(8, INT_MAX), "inf");
    EXPECT_STREQ(m->DescribeValue(10, 512), "10000000000000."); // 1e13, cut short
}

// What the host may send in both places at once, around the ends of the table: a text
// within the 16 bytes for the thirteen places, null for every other index, whatever the
// value.
TEST(DescribeValue, IndicesAroundTheTableWithAnyValue)
{
    TestMachine m;
    const int values[] = {INT_MIN, INT_MIN + 1, -65, -1, 0, 1, 64, 128, 129, 255, 256, INT_MAX - 1, INT_MAX};
    for (int index = -2; index <= 14; ++index) {
        for (int v : values) {
            const char* text = m->DescribeValue(index, v);
            if (index < 0 || index >= 13) {
                EXPECT_EQ(text, nullptr) << index << " " << v;
            } else {
                ASSERT_NE(text, nullptr) << index << " " << v;
                EXPECT_LT(strnlen(text, 16), 16u) << index << " " << v;
            }
        }
    }
}

} // namespace
