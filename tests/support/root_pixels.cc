// root_pixels: what the person at the screen sees, for end-to-end tests. Prints the colour of the
// root window (every window shown on it, overlays included) at each point given, one line
// "R G B" (0-255) per point, in the order given.
//
//   root_pixels X Y [X Y ...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdio>
#include <cstdlib>

namespace {

// The 8-bit value of the channel `mask` selects in `pixel`.
unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (argc - 1) % 2 != 0) {
    std::fprintf(stderr, "usage: root_pixels X Y [X Y ...]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "root_pixels: no X display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(d);
  for (int i = 1; i + 1 < argc; i += 2) {
    const int x = std::atoi(argv[i]);
    const int y = std::atoi(argv[i + 1]);
    XImage* image = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
      std::fprintf(stderr, "root_pixels: no image at %d,%d\n", x, y);
      return 1;
    }
    const unsigned long pixel = XGetPixel(image, 0, 0);
    std::printf("%u %u %u\n", channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                channel(pixel, image->blue_mask));
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return 0;
}
