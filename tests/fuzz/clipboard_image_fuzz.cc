// The clipboard's image conversions: a DIB block from another X client to PNG, and PNG bytes from
// a technician to pixels and back to a DIB.
// Oracles: round trips. What a DIB decodes to comes back unchanged through PNG, and what a PNG
// decodes to comes back through the program's own 24-bit DIB with its colours (alpha made
// opaque). No decoded image is larger than the cap.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "input/clipboard_image.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The image through the program's 24-bit DIB and back: the same pixels, made opaque.
void dib_round_trip(const input::RgbaImage& image) {
  auto dib = input::png_to_dib(image);
  check(dib.has_value());
  auto back = input::decode_bmp(input::dib_to_bmp_file(*dib));
  check(back.has_value() && back->width == image.width && back->height == image.height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    check(back->pixels[i] == (i % 4 == 3 ? 255 : image.pixels[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    // The clipboard reader hands over DIB blocks of at least the 40-byte header.
    if (bytes.size() < 40) return 0;
    auto image = input::decode_bmp(input::dib_to_bmp_file(bytes));
    auto png = input::dib_to_png(bytes);
    check(image.has_value() == png.has_value());
    if (!image) return 0;
    check(image->pixels.size() <= input::kMaxDecodedImageBytes);
    auto again = input::decode_png(*png);
    check(again.has_value() && again->width == image->width && again->height == image->height &&
          again->pixels == image->pixels);
    dib_round_trip(*image);
  } else {
    auto image = input::decode_png(bytes);
    if (!image) return 0;
    check(image->pixels.size() <= input::kMaxDecodedImageBytes);
    dib_round_trip(*image);
  }
  return 0;
}
