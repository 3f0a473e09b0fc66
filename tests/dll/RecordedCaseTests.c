/*
 * Reads cases.txt entry by entry, renders each listed input through a fresh machine session and
 * compares the result with the stored output as raw bits. RunRecordedCaseTests parses an entry,
 * RunCase loads both sample files and judges, and Render drives the machine: input buffers in mode
 * 3 first, then zeroed buffers in mode 2 until it returns false. Lengths are kept in frames;
 * sample counts are frames times channels.
 */
#include "HostTests.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Checks.h"
#include "HostObjects.h"
#include "MachineCalls.h"

// Replays the cases the native build recorded: the same input through Quenvar.dll, in
// the same host buffers (256 frames in mode 3, then mode-2 tail calls until the machine
// reports no more output), through the mixer's Work path as a host drives it. The output
// must equal the native machine's output bit for bit.

enum { HostBufferFrames = 256 };

typedef struct RecordedCase {
    char name[128];
    int channels;
    int samplesPerSecond;
    uint8_t bytes[6];
    long inputFrames;
    long outputFrames;
} RecordedCase;

// Returns a heap array the caller frees, or NULL. The file must hold exactly count floats: a short
// read fails, and so does a further byte, since fgetc must hit the end. A count of 0 still
// allocates one float, so an empty file does not depend on what malloc(0) returns.
static float* ReadFloats(const char* folder, const char* name, const char* suffix, long count)
{
    char path[1024];
    snprintf(path, sizeof path, "%s/%s%s", folder, name, suffix);
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    float* samples = malloc((size_t)(count > 0 ? count : 1) * sizeof(float));
    const bool ok =
        samples != NULL && fread(samples, sizeof(float), (size_t)count, f) == (size_t)count && fgetc(f) == EOF;
    fclose(f);
    if (!ok) {
        free(samples);
        return NULL;
    }
    return samples;
}

// Distance in units in the last place between two floats of the same sign, counting
// +0 and -0 as neighbours of each other.
static long long UlpDistance(float a, float b)
{
    uint32_t ua;
    uint32_t ub;
    memcpy(&ua, &a, sizeof ua);
    memcpy(&ub, &b, sizeof ub);
    // Negative floats map to their negated magnitude bits, giving one integer line on which
    // neighbouring floats differ by 1. Both zeros map to 0, so +0 against -0 gives distance 0, and
    // the smallest positive and negative values are 2 apart.
    const long long ka = (ua & 0x80000000u) != 0 ? -(long long)(ua & 0x7FFFFFFFu) : (long long)ua;
    const long long kb = (ub & 0x80000000u) != 0 ? -(long long)(ub & 0x7FFFFFFFu) : (long long)ub;
    return ka > kb ? ka - kb : kb - ka;
}

// Works in place in both layouts: the stereo call gets the same interleaved buffer as input and
// output. The count is in frames either way.
static bool Process(HostSession* s, int channels, float* buffer, int frames, int mode)
{
    return channels == 1 ? CallWork(s->machine, buffer, frames, mode)
                         : CallWorkToStereo(s->machine, buffer, buffer, frames, mode);
}

// Runs one case through the DLL; returns the output (outputFrames * channels floats are
// allocated, *produced tells how many frames the machine actually emitted).
static float* Render(const RecordedCase* c, const float* input, long* produced, int* refusedBuffers, bool* tailEnded)
{
    // One spare buffer leaves room for the last call, the one that reports the end. With 1112
    // output frames the capacity is 1368, so after 1112 frames another call is still allowed; if
    // it returns true, the tail loop stops with tailEnded false.
    const long capacity = c->outputFrames + HostBufferFrames;
    float* output = calloc((size_t)capacity * (size_t)c->channels, sizeof(float));
    float buffer[HostBufferFrames * 2];
    HostSession s;
    *produced = 0;
    *refusedBuffers = 0;
    *tailEnded = false;
    if (output == NULL || !StartSession(&s, c->samplesPerSecond)) {
        free(output);
        return NULL;
    }
    InitSession(&s);
    SetParameters(&s, c->bytes);

    const size_t frameBytes = (size_t)c->channels * sizeof(float);
    for (long start = 0; start < c->inputFrames; start += HostBufferFrames) {
        const int frames = (int)(c->inputFrames - start < HostBufferFrames ? c->inputFrames - start : HostBufferFrames);
        memcpy(buffer, input + start * c->channels, (size_t)frames * frameBytes);
        if (Process(&s, c->channels, buffer, frames, 3)) {
            memcpy(output + *produced * c->channels, buffer, (size_t)frames * frameBytes);
            *produced += frames;
        } else {
            ++*refusedBuffers;
        }
    }
    // The tail, until the machine says the buffer holds no output; a tail that runs past
    // the recorded length is not going to match, so it is cut off there.
    while (*produced + HostBufferFrames <= capacity) {
        // The calls work in place, so the buffer still holds earlier output and must be zeroed to
        // keep it from being fed back in.
        memset(buffer, 0, sizeof buffer);
        if (!Process(&s, c->channels, buffer, HostBufferFrames, 2)) {
            *tailEnded = true;
            break;
        }
        memcpy(output + *produced * c->channels, buffer, HostBufferFrames * frameBytes);
        *produced += HostBufferFrames;
    }
    EndSession(&s);
    return output;
}

static void RunCase(const char* folder, const RecordedCase* c)
{
    const long inputCount = c->inputFrames * c->channels;
    const long outputCount = c->outputFrames * c->channels;
    float* input = ReadFloats(folder, c->name, ".input.f32", inputCount);
    float* expected = ReadFloats(folder, c->name, ".output.f32", outputCount);
    if (!CHECK(input != NULL && expected != NULL, "%s: input and output files of the listed lengths in %s", c->name,
               folder)) {
        free(input);
        free(expected);
        return;
    }

    long produced = 0;
    int refused = 0;
    bool tailEnded = false;
    float* actual = Render(c, input, &produced, &refused, &tailEnded);
    if (CHECK(actual != NULL, "%s: machine created", c->name)) {
        CHECK_INT(refused, 0, "input buffers for which Work returned false");
        CHECK(tailEnded, "%s: the tail ends (after %ld frames)", c->name, produced);
        CHECK(produced == c->outputFrames, "%s: %ld output frames (native: %ld)", c->name, produced, c->outputFrames);

        const long common = (produced < c->outputFrames ? produced : c->outputFrames) * c->channels;
        long differing = 0;
        long firstAt = -1;
        long long maxUlps = 0;
        for (long i = 0; i < common; ++i) {
            // Bytes are compared rather than values, so +0 against -0 counts as different, though
            // it adds 0 ulps, and identical NaNs count as equal.
            if (memcmp(&actual[i], &expected[i], sizeof(float)) == 0) continue;
            if (firstAt < 0) firstAt = i;
            ++differing;
            const long long ulps = UlpDistance(actual[i], expected[i]);
            if (ulps > maxUlps) maxUlps = ulps;
        }
        if (CHECK(differing == 0, "%s: %ld of %ld samples differ from the native output, by at most %lld ulps", c->name,
                  differing, common, maxUlps)) {
            printf("   %s: %ld frames, bit-exact\n", c->name, produced);
        } else {
            printf("   first difference at sample %ld (frame %ld): %.9g, native %.9g\n", firstAt, firstAt / c->channels,
                   actual[firstAt], expected[firstAt]);
        }
    }
    free(actual);
    free(input);
    free(expected);
}

void RunRecordedCaseTests(const char* folder)
{
    BeginGroup("Bit-exact output through the DLL against the native build");
    char path[1024];
    snprintf(path, sizeof path, "%s/cases.txt", folder);
    FILE* manifest = fopen(path, "r");
    if (!CHECK(manifest != NULL,
               "no recorded cases at %s: run the native build's record_cases test first (the top-level "
               "`make test` does), or point QUENVAR_RECORDED_CASES at the folder it writes",
               path)) {
        EndGroup();
        return;
    }
    int cases = 0;
    RecordedCase c;
    unsigned b[6];
    // The width of 127 leaves room for the terminator in name[128]. The six parameter values go
    // through unsigned because %u cannot store into uint8_t. Fewer than 11 converted fields end
    // the loop, and the feof check below then tells the end of the file from input that did not
    // parse.
    while (fscanf(manifest, "%127s %d %d %u %u %u %u %u %u %ld %ld", c.name, &c.channels, &c.samplesPerSecond, &b[0],
                  &b[1], &b[2], &b[3], &b[4], &b[5], &c.inputFrames, &c.outputFrames) == 11) {
        for (int i = 0; i < 6; ++i) c.bytes[i] = (uint8_t)b[i];
        // Channels must be 1 or 2 because Render's stack buffer holds 256 frames of at most two
        // channels.
        if (!CHECK((c.channels == 1 || c.channels == 2) && c.inputFrames >= 0 && c.outputFrames >= 0,
                   "%s: a readable manifest line", c.name)) {
            break;
        }
        RunCase(folder, &c);
        ++cases;
    }
    CHECK(feof(manifest), "the whole manifest %s was read", path);
    CHECK(cases > 0, "%s lists cases", path);
    fclose(manifest);
    EndGroup();
}
