// The inline display drawn on the host's drawing thread while run() goes on on another:
// the trace's handover is lock-free and free of data races (this test also runs under
// ThreadSanitizer), and every picture is whole.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Lv2Atoms.h"
#include "Lv2Host.h"
#include "PluginSession.h"
#include "lv2/InlineDisplay.h"
#include "signals/DrumLoop.h"

using namespace quenvar_lv2;

TEST(Lv2InlineDisplayThreads, RendersWhileRunGoesOn)
{
    for (bool stereo : {true, false}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        Lv2Host host;
        UridMap map;
        std::atomic<int> redraws{0};
        InlineDisplayFeature queue{&redraws, [](void* h) { static_cast<std::atomic<int>*>(h)->fetch_add(1); }};
        LV2_Feature feature{InlineDisplayQueueDrawUri, &queue};
        PluginSession session(host, map, stereo, 44100, 65536, {&feature});
        ASSERT_NE(session.instance, nullptr);
        session.controls[int(ControlId::Attack)] = 40;
        const auto* display = static_cast<const InlineDisplayInterface*>(
            lilv_instance_get_extension_data(session.instance, InlineDisplayInterfaceUri));
        ASSERT_NE(display, nullptr);

        const DrumLoop loop = SynthesizeDrumLoop();
        std::vector<float> in;
        for (std::size_t i = 0; i < loop.frames.size() / 2; ++i)
            for (int c = 0; c < (stereo ? 2 : 1); ++c) in.push_back(loop.frames[2 * i + static_cast<std::size_t>(c)]);
        std::atomic<bool> done{false};
        std::thread audio([&] {
            const std::size_t channels = stereo ? 2 : 1;
            const std::size_t frames = in.size() / channels;
            for (std::size_t at = 0; at + 256 <= frames; at += 256) session.Run(&in[at * channels], 256);
            done.store(true);
        });
        int renders = 0;
        // Renders as a host does on redraw requests, until the audio thread is through (and
        // at least once, however the threads were scheduled).
        while (!done.load() || (renders == 0 && redraws.load() > 0)) {
            if (redraws.load() <= renders) {
                std::this_thread::yield();
                continue;
            }
            InlineDisplayImage* image = display->render(session.instance->lv2_handle, 200, 80);
            ASSERT_NE(image, nullptr);
            ASSERT_EQ(image->width, 200);
            ASSERT_EQ(image->height, 75);
            ++renders;
        }
        audio.join();
        EXPECT_GT(renders, 0);
        EXPECT_GT(redraws.load(), 60) << "four seconds of audio";
    }
}
