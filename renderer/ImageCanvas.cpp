/*
 * Holds an image in memory for PixelCanvas to draw on and turns it into a PNG through a cairo
 * surface. The canvas works directly on the pixel vector, so that vector must keep its size and
 * place while the canvas lives.
 */
#include "renderer/ImageCanvas.h"

#include <cairo.h>

#include <cstring>

#include "renderer/PngOutput.h"
#include "renderer/ToolError.h"

ImageCanvas::ImageCanvas(int width, int height)
    : pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
      canvas(pixels.data(), width, height, width)
{
    canvas.Clear();
}

void ImageCanvas::WritePng(int fd, const std::string& path) const
{
    // RGB24 keeps each pixel in a 32-bit word with the top byte unused, the layout of our
    // 0x00RRGGBB, so no conversion is needed.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, Width(), Height());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // Even a failed create returns a surface object, so it is released before the throw.
        cairo_surface_destroy(surface);
        throw Failure("out of memory while drawing '" + path + "': close other programs and try again");
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int width = Width();
    // Copied row by row because cairo chooses its own stride, in bytes, which may exceed width *
    // 4.
    for (int yy = 0; yy < Height(); ++yy)
        std::memcpy(data + static_cast<std::size_t>(yy) * stride, &pixels[static_cast<std::size_t>(yy) * width],
                    static_cast<std::size_t>(width) * sizeof(std::uint32_t));
    // Cairo must be told of pixels changed behind its back; the flush above is the other half of
    // that rule.
    cairo_surface_mark_dirty(surface);
    WriteSurfacePng(surface, fd, path);
}
