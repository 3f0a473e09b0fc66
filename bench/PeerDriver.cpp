// Our side of bench/compare-peer in process: stereo processing of a drum loop on a bare
// shaper, as the Windows host's machine runs it, in host calls of a given block size,
// timed like the LV2 harness times a plug-in's run calls.
// ATTACK and SUSTAIN are the parameter bytes (64 neutral; default 118 and 36, generic
// amounts). Prints the seconds spent processing.
//
//   quenvar_peer_driver FRAMES BLOCK [ATTACK SUSTAIN]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchCases.h"
#include "tests/support/ShaperFixture.h"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s FRAMES BLOCK [ATTACK SUSTAIN]\n", argv[0]);
        return 2;
    }
    const long frames = std::atol(argv[1]);
    const int block = std::atoi(argv[2]);
    const int attack = argc == 5 ? std::atoi(argv[3]) : 118;
    const int sustain = argc == 5 ? std::atoi(argv[4]) : 36;
    if (frames <= 0 || block <= 0 || attack < 0 || attack > 128 || sustain < 0 || sustain > 128) return 2;

    TestShaper shaper;
    shaper.Start(attack, sustain);

    // Ten seconds of drums, repeated: the host's buffer holds one block at a time.
    const long loop = 10 * 44100;
    const std::vector<float> drums = DrumLoopStereo(loop);
    std::vector<float> buffer(2 * static_cast<std::size_t>(block));
    std::chrono::steady_clock::duration spent{};
    for (long done = 0; done < frames; done += block) {
        const int n = static_cast<int>(std::min<long>(block, frames - done));
        for (int i = 0; i < n; ++i) {
            const long at = (done + i) % loop;
            buffer[2 * i] = drums[2 * at];
            buffer[2 * i + 1] = drums[2 * at + 1];
        }
        const auto start = std::chrono::steady_clock::now();
        shaper->ProcessStereo(buffer.data(), n, 3);
        spent += std::chrono::steady_clock::now() - start;
    }
    std::printf("%.6f\n", std::chrono::duration<double>(spent).count());
    return 0;
}
