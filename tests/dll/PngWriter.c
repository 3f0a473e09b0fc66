/*
 * Turns a pixel array into a PNG file made of the signature and the chunks IHDR, IDAT and IEND.
 * WritePng fills the CRC table first, because WriteChunk's checksums read it, then builds the
 * filtered rows in memory and wraps them in a zlib stream of stored blocks. A failed allocation,
 * open, write or close makes the result false.
 */
#include "PngWriter.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint32_t crcTable[256];

static void MakeCrcTable(void)
{
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crcTable[n] = c;
    }
}

// Carries the running register without the initial or final inversion, so a checksum can continue
// over several buffers. WriteChunk starts it with all ones, feeds the type, then the data, and
// inverts at the end.
static uint32_t Crc(uint32_t crc, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) crc = crcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

static void PutBigEndian(uint8_t* out, uint32_t v)
{
    out[0] = (uint8_t)(v >> 24);
    out[1] = (uint8_t)(v >> 16);
    out[2] = (uint8_t)(v >> 8);
    out[3] = (uint8_t)v;
}

// The checksum covers type and data but not the length field. A zero length permits a null data
// pointer, as IEND passes: the CRC loop does not run and the fwrite is skipped.
static bool WriteChunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length)
{
    uint8_t head[8];
    PutBigEndian(head, length);
    memcpy(head + 4, type, 4);
    uint32_t crc = Crc(0xFFFFFFFFu, head + 4, 4);
    crc = Crc(crc, data, length) ^ 0xFFFFFFFFu;
    uint8_t tail[4];
    PutBigEndian(tail, crc);
    return fwrite(head, 1, 8, file) == 8 && (length == 0 || fwrite(data, 1, length, file) == length) &&
           fwrite(tail, 1, 4, file) == 4;
}

bool WritePng(const char* path, const uint32_t* pixels, int width, int height)
{
    MakeCrcTable();
    // The raw image: each row a filter byte (0, none) and its RGB triples.
    const size_t rowBytes = 1 + 3 * (size_t)width;
    const size_t rawBytes = rowBytes * (size_t)height;
    // zlib stream: 2-byte header, stored blocks of at most 65535 bytes with a 5-byte
    // head each, then the Adler-32 of the raw bytes.
    const size_t blocks = rawBytes / 65535 + 1;
    // A 300 x 100 image has 901-byte rows and 90100 raw bytes, hence 2 blocks and 2 + 10 + 90100 +
    // 4 = 90116 bytes. A nonzero exact multiple of 65535 reserves one block head too many, so the
    // IDAT length comes from the final value of at, not from this size.
    const size_t zlibBytes = 2 + blocks * 5 + rawBytes + 4;
    uint8_t* raw = malloc(rawBytes);
    uint8_t* z = malloc(zlibBytes);
    if (raw == NULL || z == NULL) {
        free(raw);
        free(z);
        return false;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = raw + rowBytes * (size_t)y;
        row[0] = 0;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[(size_t)y * (size_t)width + (size_t)x];
            row[1 + 3 * x] = (uint8_t)(p >> 16);
            row[2 + 3 * x] = (uint8_t)(p >> 8);
            row[3 + 3 * x] = (uint8_t)p;
        }
    }

    size_t at = 0;
    z[at++] = 0x78; // deflate, 32 KiB window
    z[at++] = 0x01; // no dictionary, fastest; (0x7801 is a multiple of 31)
    size_t done = 0;
    uint32_t a = 1, b = 0;
    do {
        const size_t n = rawBytes - done < 65535 ? rawBytes - done : 65535;
        z[at++] = done + n == rawBytes ? 1 : 0; // final block?, type 0 (stored)
        z[at++] = (uint8_t)n;
        z[at++] = (uint8_t)(n >> 8);
        z[at++] = (uint8_t)~n;
        z[at++] = (uint8_t)(~n >> 8);
        memcpy(z + at, raw + done, n);
        for (size_t i = 0; i < n; ++i) {
            a = (a + raw[done + i]) % 65521;
            b = (b + a) % 65521;
        }
        at += n;
        done += n;
    } while (done < rawBytes);
    PutBigEndian(z + at, (b << 16) | a);
    at += 4;

    uint8_t header[13];
    PutBigEndian(header, (uint32_t)width);
    PutBigEndian(header + 4, (uint32_t)height);
    header[8] = 8;  // bits per sample
    header[9] = 2;  // RGB
    header[10] = 0; // deflate
    header[11] = 0; // adaptive filters
    header[12] = 0; // not interlaced

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    FILE* file = fopen(path, "wb");
    bool ok = file != NULL;
    if (ok) {
        ok = fwrite(signature, 1, 8, file) == 8 && WriteChunk(file, "IHDR", header, 13) &&
             WriteChunk(file, "IDAT", z, (uint32_t)at) && WriteChunk(file, "IEND", NULL, 0);
        // fclose stands first in the expression so that the file is closed even after a failed
        // write; its own failure, such as a buffer it could not flush, also counts.
        ok = fclose(file) == 0 && ok;
    }
    free(raw);
    free(z);
    return ok;
}
