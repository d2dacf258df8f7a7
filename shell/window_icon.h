// Window icons that the X server can take.
//
// GLFW hands every image of the window icon to the server in one request, and
// the server refuses a request beyond its maximum size (Xlib then ends the
// process). Icons too large for that are scaled down to fit instead.
//
// Pure functions on decoded images; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "shell/option.h"

namespace tarnwick {

// The 32-bit items the images take in the icon property: two for the size of
// each, one for each pixel.
size_t iconPropertyItems(const std::vector<Image>& images);

// The images as they are when they fit into maxItems items; otherwise each
// scaled down by the one factor that makes them fit, keeping its proportions
// (at least 1 x 1). No image at all when not even that fits. Every image must
// hold width * height pixels.
std::vector<Image> fitIconImages(std::vector<Image> images, size_t maxItems);

// The image scaled down to width x height (at most its own size): each pixel
// is the average of the pixels it covers, the colours weighted by their alpha,
// so transparent pixels lend no colour to the edges.
Image scaleDownImage(const Image& image, int width, int height);

}  // namespace tarnwick
