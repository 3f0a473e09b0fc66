#include "renderer/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr auto Delay = std::chrono::milliseconds(500);
constexpr auto Interval = std::chrono::milliseconds(100);
constexpr int BarWidth = 40;

} // namespace

Progress::Progress(const std::string& name, std::int64_t totalFrames, bool wanted)
    : label(name), total(totalFrames), enabled(wanted && isatty(STDERR_FILENO) == 1),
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
    if (now - start < Delay || (shown && now - lastDrawn < Interval)) return;
    lastDrawn = now;
    shown = true;
    // a header that understated the length must not push the bar past its end
    const double fraction = total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
    const int filled = static_cast<int>(fraction * BarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(BarWidth - filled), '-');
    std::fprintf(stderr, "\r%s [%s] %3d%%", label.c_str(), bar.c_str(), static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
}

void Progress::Finish()
{
    if (!shown) return;
    shown = false;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}
