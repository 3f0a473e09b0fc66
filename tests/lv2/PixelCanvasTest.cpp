// The UI's canvas draws the analyzer's pixels exactly as the renderer's image of it does:
// the same device-context rules, on memory laid out for a cairo surface.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analyzer/AnalyzerCanvas.h"
#include "analyzer/PixelCanvas.h"
#include "renderer/ImageCanvas.h"
#include "signals/DrumLoop.h"
#include "tests/support/MachineFixture.h"

TEST(PixelCanvas, DrawsTheAnalyzerAsTheRenderersImageDoes)
{
    const DrumLoop loop = SynthesizeDrumLoop();
    const struct {
        int width, height, stride; // stride in words, beyond the width as cairo may pad
        std::int32_t flags;
        int blocks; // painted after each of this many blocks
    } rows[] = {
        {1024, 512, 1024, 3, 40}, {1024, 512, 1030, 1, 40}, {1024, 512, 1024, 2, 3}, {300, 200, 304, 3, 40},
        {1500, 100, 1500, 3, 7},  {1024, 512, 1024, 4, 1},  {1024, 512, 1024, 0, 5}, {64, 700, 64, 4, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << " flags " << r.flags);
        TestMachine machine;
        machine.Start(110, 30);
        std::vector<float> buffer(loop.frames);
        for (float& s : buffer) s *= 32768.0f;
        ImageCanvas image(r.width, r.height);
        std::vector<std::uint32_t> memory(static_cast<std::size_t>(r.stride) * r.height, 0x12345678u);
        PixelCanvas pixels(memory.data(), r.width, r.height, r.stride);
        pixels.Clear();
        const std::size_t frames = buffer.size() / 2;
        const std::size_t block = frames / static_cast<std::size_t>(r.blocks);
        for (int b = 0; b < r.blocks; ++b) {
            machine->ProcessStereo(buffer.data() + 2 * block * static_cast<std::size_t>(b), static_cast<int>(block), 3);
            // Both paint the same columns: the painter's read position is put back between them.
            const int read = machine->shaper.analyzer.ringRead.load();
            PaintAnalyzer(machine->shaper.analyzer, r.flags, image, r.width, r.height);
            machine->shaper.analyzer.ringRead.store(read);
            PaintAnalyzer(machine->shaper.analyzer, r.flags, pixels, r.width, r.height);
        }
        int differing = 0, coloured = 0;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                differing += image.Pixel(x, y) != pixels.Pixel(x, y);
                coloured += pixels.Pixel(x, y) != 0xFFFFFFu;
            }
        EXPECT_EQ(differing, 0);
        // With no curve shown only the cursor is drawn, one column.
        EXPECT_GE(coloured, r.flags == 0 ? r.height : r.height + r.width / 2) << "something was drawn";
        // The padding past each row is left alone.
        for (int y = 0; y < r.height; ++y)
            for (int x = r.width; x < r.stride; ++x)
                ASSERT_EQ(memory[static_cast<std::size_t>(y) * r.stride + x], 0x12345678u);
    }
}
