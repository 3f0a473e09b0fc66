#include "renderer/Progress.h"

#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

constexpr auto Delay = std::chrono::milliseconds(500);
constexpr auto Interval = std::chrono::milliseconds(100);
constexpr int WidestBar = 40;
constexpr int NarrowestBar = 10;

// The characters of a UTF-8 text, each with the bytes it takes and the columns it takes on
// the terminal (wcwidth's, in a UTF-8 locale of its own: a CJK character takes two, a
// combining mark none); a byte that is not UTF-8 takes one.
struct Glyph {
    std::size_t bytes;
    int columns;
};

int CharacterColumns(wchar_t c)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (c < 0x80) return 1;
    if (utf8 == nullptr) return 1;
    const locale_t before = uselocale(utf8);
    const int w = wcwidth(c);
    uselocale(before);
    return w < 0 ? 1 : w;
}

std::vector<Glyph> Glyphs(const std::string& text)
{
    std::vector<Glyph> glyphs;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t n = lead < 0x80             ? 1
                        : (lead & 0xE0) == 0xC0 ? 2
                        : (lead & 0xF0) == 0xE0 ? 3
                        : (lead & 0xF8) == 0xF0 ? 4
                                                : 0;
        std::uint32_t code = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; n > 1 && k < n; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                n = 0;
                break;
            }
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (n == 0) {
            glyphs.push_back({1, 1});
            ++i;
            continue;
        }
        glyphs.push_back({n, CharacterColumns(static_cast<wchar_t>(code))});
        i += n;
    }
    return glyphs;
}

// Columns a text takes on the terminal.
int Columns(const std::string& text)
{
    int n = 0;
    for (const Glyph& g : Glyphs(text)) n += g.columns;
    return n;
}

// As much of the start of a UTF-8 text as fits into count columns, or of its end.
std::string Head(const std::string& text, int count)
{
    std::size_t bytes = 0;
    int used = 0;
    for (const Glyph& g : Glyphs(text)) {
        if (used + g.columns > count) break;
        used += g.columns;
        bytes += g.bytes;
    }
    return text.substr(0, bytes);
}

std::string Tail(const std::string& text, int count)
{
    const std::vector<Glyph> glyphs = Glyphs(text);
    std::size_t bytes = 0;
    int used = 0;
    for (auto g = glyphs.rbegin(); g != glyphs.rend(); ++g) {
        if (used + g->columns > count) break;
        used += g->columns;
        bytes += g->bytes;
    }
    return text.substr(text.size() - bytes);
}

// The name in at most room columns, its middle replaced by an ellipsis.
std::string Shorten(const std::string& name, int room, bool utf8)
{
    const int length = Columns(name);
    if (length <= room) return name;
    const std::string dots = utf8 ? "…" : "...";
    const int keep = room - Columns(dots);
    if (keep < 2) return Head(name, std::max(room, 0));
    // With room for 12 columns and a one-column ellipsis, keep is 11: 6 characters from the start
    // and 5 from the end, where the extension is.
    return Head(name, keep - keep / 2) + dots + Tail(name, keep / 2);
}

std::string Clock(double seconds)
{
    // Rounds up, so 59.2 s shows as 1:00, and 0:00 means that nothing is left.
    const long long s = static_cast<long long>(std::ceil(std::max(seconds, 0.0)));
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    }
    return text;
}

int TerminalWidth()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

bool Utf8Locale()
{
    // The first variable that is set and not empty decides alone: LC_ALL=C gives false even if
    // LANG names UTF-8.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        std::string v = value;
        for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
    }
    return false;
}

} // namespace

std::string ProgressLine(const std::string& name, std::int64_t done, std::int64_t total, double seconds, int sampleRate,
                         int width, bool utf8)
{
    const int room = width - 1;
    // a header that understated the length must not push the bar past its end
    const double fraction =
        total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0;
    char percent[16];
    // Cut, not rounded: 99.6% shows as 99%.
    std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(fraction * 100.0));
    std::string speed, left;
    const double audio = static_cast<double>(done) / sampleRate;
    if (done > 0 && seconds > 0) {
        // Seconds of audio done per second elapsed. With 10 s of a 60 s file done in 2 s, this is
        // 5, and the remaining 50 s take another 10.
        const double times = audio / seconds;
        char text[48];
        std::snprintf(text, sizeof text, times < 10 ? "  %.1f%s realtime" : "  %.0f%s realtime", times,
                      utf8 ? "×" : "x");
        speed = text;
        if (total > 0)
            left = "  " + Clock(static_cast<double>(std::max<std::int64_t>(total - done, 0)) / sampleRate / times) +
                   " left";
    }
    // the parts from the most to the least dispensable: the speed, the time left, the bar,
    // the program's name; the file's name is shortened, and the share done always shows
    for (int level = 0; level < 5; ++level) {
        // Each level drops one more part and is passed over if the name would get too little room;
        // level 4 is taken whatever the room.
        const bool withSpeed = level < 1, withLeft = level < 2, withBar = level < 3, withLabel = level < 4;
        const std::string label = withLabel ? "quenvar: " : "";
        std::string tail = total > 0 ? std::string(percent) : std::string();
        if (withSpeed) tail += speed;
        if (withLeft) tail += left;
        const int fixed = Columns(label) + Columns(tail);
        const int minimumName = std::min(Columns(name), 12);
        int bar = 0;
        if (withBar && total > 0) {
            // The 3 columns are " [" and "]". With room 79, fixed parts of 39 and a name of 8, the
            // bar gets 29. The clamp can ask for more than there is, which the next check catches.
            bar = std::clamp(room - fixed - Columns(name) - 3, NarrowestBar, WidestBar);
            if (room - fixed - bar - 3 < minimumName) continue;
        } else if (room - fixed < minimumName && level < 4) {
            continue;
        }
        const int nameRoom = room - fixed - (bar > 0 ? bar + 3 : 0);
        std::string line = label + Shorten(name, nameRoom, utf8);
        if (bar > 0) {
            const int filled = static_cast<int>(fraction * bar);
            line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(bar - filled), '-') + "]";
        }
        line += tail;
        // only the narrowest terminals get here: the share done, and as much as fits before it
        if (Columns(line) > room) line = Head(line, std::max(room - Columns(tail), 0)) + tail;
        // Holds the line to room even where the share done alone is wider; a width of 0 gives an
        // empty line.
        return Head(line, std::max(room, 0));
    }
    return "";
}

Progress::Progress(const std::string& label, std::int64_t totalFrames, int rate, bool wanted)
    // a stream of unknown length (SF_COUNT_MAX) shows no share done
    : name(label), total(totalFrames < (std::numeric_limits<std::int64_t>::max() >> 1) ? totalFrames : 0),
      sampleRate(rate), enabled(wanted && isatty(STDERR_FILENO) == 1), utf8(Utf8Locale()),
      start(std::chrono::steady_clock::now()), lastDrawn(start)
{
}

Progress::~Progress()
{
    Finish();
}

void Progress::Update(std::int64_t done)
{
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // Nothing is drawn before Delay has passed since construction; after the first draw, calls
    // closer together than Interval are dropped, so callers may update after every buffer.
    if (now - start < Delay || (shown && now - lastDrawn < Interval)) return;
    lastDrawn = now;
    shown = true;
    const double seconds = std::chrono::duration<double>(now - start).count();
    const std::string line = ProgressLine(name, done, total, seconds, sampleRate, TerminalWidth(), utf8);
    // The return goes back to column one, and the escape sequence erases what a longer previous
    // line left behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

void Progress::Finish()
{
    if (!shown) return;
    // Makes a second call do nothing, so the destructor writes no more to the terminal after an
    // explicit Finish.
    shown = false;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}
