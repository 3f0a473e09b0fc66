// The progress line fits the terminal it is drawn on, whatever the name and the width.
#include <gtest/gtest.h>

#include <locale.h>
#include <wchar.h>

#include <cstdint>
#include <string>

#include "renderer/Progress.h"

namespace {

// Columns a line takes: one per character, "×" and "…" included.
int Columns(const std::string& text)
{
    int n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// Columns as the terminal counts them: wcwidth's in a UTF-8 locale.
int DisplayColumns(const std::string& text)
{
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    const locale_t before = uselocale(utf8);
    mbstate_t state{};
    int n = 0;
    for (std::size_t i = 0; i < text.size();) {
        wchar_t c = 0;
        const std::size_t used = mbrtowc(&c, text.data() + i, text.size() - i, &state);
        if (used == 0 || used > text.size() - i) {
            ++n;
            ++i;
            state = mbstate_t{};
            continue;
        }
        n += std::max(wcwidth(c), 0);
        i += used;
    }
    uselocale(before);
    freelocale(utf8);
    return n;
}

TEST(Progress, WideCharactersTakeTheirDisplayWidth)
{
    // 30 CJK characters take 60 columns, a combining accent none
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += "\xE5\xA4\xAA"; // 太
    for (const std::string& name : {wide + ".wav", "cafe\xCC\x81-" + wide + ".wav"}) {
        for (int width : {20, 30, 40, 50, 60, 80, 100, 132}) {
            const std::string line = ProgressLine(name, 1323000, 5292000, 2.0, 44100, width, true);
            EXPECT_LE(DisplayColumns(line), width - 1) << width << ": " << line;
            if (width >= 132) {
                EXPECT_NE(line.find(name), std::string::npos) << line;
            }
        }
    }
}

const std::string LongName =
    "kick-drum_room-mics_take-07_very-long-session-name_" + std::string(60, 'x') + "_final-mix.wav";

TEST(Progress, TheLineFitsEveryWidthAndShortensTheNameInTheMiddle)
{
    for (const std::string& name : {std::string("in.wav"), LongName}) {
        for (int width : {12, 20, 30, 40, 50, 60, 80, 100, 132, 200, 400}) {
            for (const bool utf8 : {true, false}) {
                // a quarter done after 2 s, at 44.1 kHz: 30 s of audio, 15 times realtime, 6 s left
                const std::string line = ProgressLine(name, 1323000, 5292000, 2.0, 44100, width, utf8);
                const std::string what = name.substr(0, 8) + " at " + std::to_string(width);
                // the last column stays free, so that the terminal never wraps the line
                EXPECT_LE(Columns(line), width - 1) << what << ": " << line;
                EXPECT_EQ(line.find('\n'), std::string::npos);
                if (width >= 30) {
                    EXPECT_NE(line.find("25%"), std::string::npos) << what << ": " << line;
                }
                if (width >= 80) {
                    EXPECT_NE(line.find(utf8 ? "15× realtime" : "15x realtime"), std::string::npos)
                        << what << ": " << line;
                    EXPECT_NE(line.find("0:06 left"), std::string::npos) << what << ": " << line;
                    EXPECT_NE(line.find('['), std::string::npos) << what << ": " << line;
                }
                // a name that does not fit keeps its beginning and its end
                if (width >= 40) {
                    EXPECT_NE(line.find(name.substr(0, 4)), std::string::npos) << what << ": " << line;
                    EXPECT_NE(line.find(name.substr(name.size() - 4)), std::string::npos) << what << ": " << line;
                }
                if (name.size() + 60 < static_cast<std::size_t>(width)) {
                    EXPECT_NE(line.find(name), std::string::npos) << what << ": " << line;
                }
                if (line.find(name) == std::string::npos && width >= 40) {
                    EXPECT_NE(line.find(utf8 ? "…" : "..."), std::string::npos) << what << ": " << line;
                }
            }
        }
    }
}

TEST(Progress, SpeedAndTimeLeftFollowTheFramesAndTheClock)
{
    const struct {
        std::int64_t done, total;
        double seconds;
        const char* speed;
        const char* left;
    } cases[] = {
        {441000, 882000, 1.0, "10× realtime", "0:01 left"},            // 10 s of audio in 1 s, half done
        {44100 * 60, 44100 * 3600, 0.5, "120× realtime", "0:30 left"}, // 59 min to go at 120×: 29.5 s, rounded up
        {44100, 44100 * 7200, 2.0, "0.5× realtime", "3:59:58 left"},
        {0, 44100, 0.6, "", "left"}, // nothing done yet: no speed to tell
    };
    for (const auto& c : cases) {
        const std::string line = ProgressLine("in.wav", c.done, c.total, c.seconds, 44100, 200, true);
        if (*c.speed != '\0') {
            EXPECT_NE(line.find(c.speed), std::string::npos) << line;
        }
        if (*c.speed != '\0') {
            EXPECT_NE(line.find(c.left), std::string::npos) << line;
        }
        if (*c.speed == '\0') {
            EXPECT_EQ(line.find(c.left), std::string::npos) << line;
        }
    }
}

} // namespace
