/*
 * Delays mono samples or stereo frames through a ring buffer, handing back the struct's own out
 * array. Each loop advances writePos once per sample or frame, so it rests on the oldest entry and
 * carries the position from call to call. Reset clears only the contents, and count must not
 * exceed PieceLength.
 */
#include "dsp/DelayLine.h"

namespace {

int ReadIndex(int writePos, int delay)
{
    // With writePos 5 and delay 10, r is -5 and wraps to 2043; delay 0 reads the slot about to be
    // overwritten, 2048 entries old.
    const int r = writePos - delay;
    return r < 0 ? r + DelayCapacity : r;
}

int NextIndex(int writePos)
{
    return writePos + 1 == DelayCapacity ? 0 : writePos + 1;
}

} // namespace

void DelayLine::Reset()
{
    for (float& s : buffer) s = 0.0f;
}

float* DelayLine::Process(const float* in, int count)
{
    // Handled apart because ReadIndex would turn -1 into writePos + 1, past the buffer's end when
    // writePos is 2047.
    if (delay == NoDelay) {
        for (int i = 0; i < count; ++i) {
            out[i] = buffer[writePos] = in != nullptr ? in[i] : 0.0f;
            writePos = NextIndex(writePos);
        }
        return out;
    }
    for (int i = 0; i < count; ++i) {
        out[i] = buffer[ReadIndex(writePos, delay)];
        buffer[writePos] = in != nullptr ? in[i] : 0.0f;
        writePos = NextIndex(writePos);
    }
    return out;
}

void StereoDelayLine::Reset()
{
    for (StereoFrame& f : buffer) f = StereoFrame{0.0f, 0.0f};
}

StereoFrame* StereoDelayLine::Process(const float* in, int frames)
{
    if (delay == NoDelay) {
        for (int i = 0; i < frames; ++i) {
            out[i] = buffer[writePos] = in != nullptr ? StereoFrame{in[2 * i], in[2 * i + 1]} : StereoFrame{0.0f, 0.0f};
            writePos = NextIndex(writePos);
        }
        return out;
    }
    for (int i = 0; i < frames; ++i) {
        out[i] = buffer[ReadIndex(writePos, delay)];
        buffer[writePos] = in != nullptr ? StereoFrame{in[2 * i], in[2 * i + 1]} : StereoFrame{0.0f, 0.0f};
        writePos = NextIndex(writePos);
    }
    return out;
}
