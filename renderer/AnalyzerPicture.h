#pragma once

#include <cstdint>
#include <string>

#include "renderer/ImageCanvas.h"

// The analyzer's view as its window shows it, with what the window leaves to the eye
// written below it: a time axis, a key to the eight curves and their scales, and how the
// view wraps at its cursor.
inline constexpr int AnalyzerViewWidth = 1024;
inline constexpr int AnalyzerViewHeight = 512;
inline constexpr int AnalyzerPictureWidth = AnalyzerViewWidth;
inline constexpr int AnalyzerPictureHeight = AnalyzerViewHeight + 150;
// Where the key's colour swatches start, below the time axis.
inline constexpr int AnalyzerKeyTop = AnalyzerViewHeight + 44;

// Writes the picture of a view that has recorded the given number of columns (one every
// ColumnSpacing frames) at the sample rate, as PNG to the open descriptor fd; throws a
// failure naming path if it cannot.
void WriteAnalyzerPicture(int fd, const std::string& path, const ImageCanvas& view, std::int64_t columns,
                          int sampleRate);
