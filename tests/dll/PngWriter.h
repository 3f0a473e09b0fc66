#pragma once

// Writes 8-bit RGB images as PNG files, uncompressed (stored deflate blocks): enough for
// a person to look at what a test captured.

#include <stdbool.h>
#include <stdint.h>

// pixels: width * height values 0x00RRGGBB, top row first.
bool WritePng(const char* path, const uint32_t* pixels, int width, int height);
