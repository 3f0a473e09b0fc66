/*
 * Encodes a cairo surface as PNG straight to a descriptor, which stays open for the caller.
 * WriteAll receives the encoded bytes piece by piece and leaves errno in Sink, since cairo's
 * callback can return only a status.
 */
#include "renderer/PngOutput.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "renderer/ToolError.h"

namespace {

struct Sink {
    int fd;
    int error;
};

cairo_status_t WriteAll(void* closure, const unsigned char* data, unsigned int length)
{
    Sink& sink = *static_cast<Sink*>(closure);
    while (length > 0) {
        // A write may take only part of the data, so the loop goes on from where it stopped.
        const ssize_t n = write(sink.fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            sink.error = errno;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += n;
        length -= static_cast<unsigned int>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

void WriteSurfacePng(cairo_surface_t* surface, int fd, const std::string& path)
{
    Sink sink{fd, 0};
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, WriteAll, &sink);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        const std::string reason = sink.error != 0 ? std::strerror(sink.error) : cairo_status_to_string(status);
        throw Failure("cannot write '" + path + "' (" + reason + "): check the free space of its folder");
    }
}

void ReleaseDrawingCaches()
{
    // Cairo goes first, because its font caches hold fontconfig objects that must be released
    // before FcFini.
    cairo_debug_reset_static_data();
    FcFini();
}
