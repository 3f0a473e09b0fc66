#pragma once

#include <cairo.h>

#include <string>

// Writes a cairo image surface as PNG to an open descriptor and destroys the surface,
// whether or not the write succeeds; throws a failure naming path.
void WriteSurfacePng(cairo_surface_t* surface, int fd, const std::string& path);

// Frees the caches of the drawing libraries (fonts above all), so that a leak checker
// sees a clean exit. Call once, after the last picture.
void ReleaseDrawingCaches();
