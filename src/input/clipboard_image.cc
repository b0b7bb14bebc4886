#include "input/clipboard_image.h"

#include <fmt/format.h>
#include <png.h>

#include <array>
#include <cstring>
#include <optional>

namespace input {
namespace {

std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}

// One channel read through a colour mask, scaled to 8 bits.
struct Mask {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  explicit Mask(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    while (((m >> shift) & 1) == 0) ++shift;
    max = m >> shift;
  }
  std::uint8_t get(std::uint32_t px, std::uint8_t absent) const {
    if (mask == 0) return absent;
    const std::uint64_t v = (px & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

std::unexpected<Error> bmp_fault(std::string_view what) {
  return fail(std::string(what));
}

}  // namespace

std::uint32_t dib_pixel_offset(std::string_view dib) {
  const std::uint32_t header = le32(dib, 0);
  if (header < 13) return 26;
  const std::uint32_t bits = le16(dib, 14);
  const std::uint32_t compression = le32(dib, 16);
  const std::uint32_t used = le32(dib, 32);
  std::uint32_t extra = 0;
  if (bits <= 8) {
    extra = 4u * (used != 0 ? used : (1u << bits));
  } else {
    extra = 4u * used;
    if (compression == 3 && header == 40) extra += 12;
  }
  return 14u + header + extra;
}

Result<RgbaImage> decode_bmp(std::string_view file) {
  if (file.size() < 26 || file[0] != 'B' || file[1] != 'M') return bmp_fault("not a BMP file");
  const std::uint32_t data_at = le32(file, 10);
  const std::uint32_t header = le32(file, 14);
  const std::string_view info = file.substr(14);
  if (header < 12 || header > info.size()) return bmp_fault("header larger than the data");
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t used = 0;
  std::size_t palette_entry = 4;
  if (header == 12) {
    width = le16(info, 4);
    height = static_cast<std::int16_t>(le16(info, 6));
    bits = le16(info, 10);
    palette_entry = 3;
  } else {
    if (header < 40) return bmp_fault(fmt::format("unsupported header size {}", header));
    width = static_cast<std::int32_t>(le32(info, 4));
    height = static_cast<std::int32_t>(le32(info, 8));
    bits = le16(info, 14);
    compression = le32(info, 16);
    used = le32(info, 32);
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (width <= 0 || height <= 0) return bmp_fault("empty or negative size");
  if (width > 0x7fffffff / 4 || height > 0x7fffffff / 4 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 >
          kMaxDecodedImageBytes) {
    return bmp_fault("image too large");
  }
  if (compression != 0 && compression != 3)
    return bmp_fault(fmt::format("unsupported compression {}", compression));
  if (compression == 3 && bits != 16 && bits != 32)
    return bmp_fault("colour masks need 16 or 32 bits per pixel");

  std::array<Mask, 4> masks{Mask(0), Mask(0), Mask(0), Mask(0)};
  std::vector<std::array<std::uint8_t, 3>> palette;
  switch (bits) {
    case 1:
    case 4:
    case 8: {
      const std::uint64_t count = used != 0 ? used : (1u << bits);
      if (count > 256) return bmp_fault("colour table too large");
      const std::uint64_t at = 14ull + header;
      if (at + count * palette_entry > file.size()) return bmp_fault("colour table past the data");
      for (std::uint64_t i = 0; i < count; ++i) {
        const auto* p =
            reinterpret_cast<const unsigned char*>(file.data() + at + i * palette_entry);
        palette.push_back({p[2], p[1], p[0]});
      }
      break;
    }
    case 16:
      masks = {Mask(0x7c00), Mask(0x03e0), Mask(0x001f), Mask(0)};
      break;
    case 24:
    case 32:
      masks = {Mask(0xff0000), Mask(0x00ff00), Mask(0x0000ff), Mask(0)};
      break;
    default:
      return bmp_fault(fmt::format("unsupported bit depth {}", bits));
  }
  if (compression == 3) {
    // The masks follow a 40-byte header, or sit inside a larger one (alpha from 56 bytes on).
    const std::uint64_t at = 14ull + 40;
    if (at + 12 > file.size()) return bmp_fault("colour masks past the data");
    masks = {Mask(le32(file, at)), Mask(le32(file, at + 4)), Mask(le32(file, at + 8)), Mask(0)};
    if (header >= 56) masks[3] = Mask(le32(file, at + 12));
  }

  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
  const std::uint64_t need = stride * static_cast<std::uint64_t>(height);
  if (data_at > file.size() || need > file.size() - data_at)
    return bmp_fault("pixel data past the end of the block");

  RgbaImage out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  const auto* data = reinterpret_cast<const unsigned char*>(file.data()) + data_at;
  // 24 and 32 bits without masks: blue, green, red bytes as they stand.
  const bool plain_bgr = (bits == 24 || bits == 32) && compression == 0;
  for (std::int64_t y = 0; y < height; ++y) {
    const unsigned char* row =
        data + stride * static_cast<std::uint64_t>(top_down ? y : height - 1 - y);
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * out.width * 4;
    for (std::int64_t x = 0; x < width; ++x, dst += 4) {
      if (bits <= 8) {
        const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
        const unsigned shift = 8 - bits - (bit % 8);
        const unsigned index = (row[bit / 8] >> shift) & ((1u << bits) - 1);
        if (index >= palette.size()) return bmp_fault("colour index outside the table");
        dst[0] = palette[index][0];
        dst[1] = palette[index][1];
        dst[2] = palette[index][2];
        dst[3] = 255;
        continue;
      }
      const unsigned char* p = row + static_cast<std::size_t>(x) * (bits / 8);
      if (plain_bgr) {
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        dst[3] = 255;
        continue;
      }
      std::uint32_t px = 0;
      for (std::uint32_t i = 0; i < bits / 8; ++i)
        px |= static_cast<std::uint32_t>(p[i]) << (8 * i);
      dst[0] = masks[0].get(px, 0);
      dst[1] = masks[1].get(px, 0);
      dst[2] = masks[2].get(px, 0);
      dst[3] = masks[3].get(px, 255);
    }
  }
  return out;
}

std::string dib_to_bmp_file(std::string_view dib) {
  std::string file;
  file.reserve(dib.size() + 14);
  file += "BM";
  put32(file, static_cast<std::uint32_t>(dib.size() + 14));
  put32(file, 0);
  put32(file, dib_pixel_offset(dib));
  file.append(dib);
  return file;
}

Result<std::string> dib_to_png(std::string_view dib) {
  auto image = decode_bmp(dib_to_bmp_file(dib));
  if (!image) return fail("décodage DIB→image: " + image.error().text);
  return encode_png(*image);
}

Result<RgbaImage> decode_png(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return fail(std::string("décodage PNG: ") + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  // Without it libpng takes 16-bit samples for linear light and gamma-encodes them on the way to
  // 8 bits, so colours change; here a 16-bit sample is the 8-bit one scaled, as others read it.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  if (static_cast<std::uint64_t>(image.width) * image.height * 4 > kMaxDecodedImageBytes) {
    png_image_free(&image);
    return fail("décodage PNG: image too large");
  }
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string why = std::string("décodage PNG: ") + image.message;
    png_image_free(&image);
    return fail(std::move(why));
  }
  return out;
}

Result<std::string> encode_png(const RgbaImage& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = rgba.width;
  image.height = rgba.height;
  image.format = PNG_FORMAT_RGBA;
  // Compressed once, into a buffer the library's bound says it never fills (asking it for the
  // size first would compress the image twice).
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.pixels.data(), 0, nullptr)) {
    return fail(std::string("encodage PNG: ") + image.message);
  }
  out.resize(size);
  return out;
}

Result<std::string> png_to_dib(const RgbaImage& image) {
  const std::uint64_t row = static_cast<std::uint64_t>(image.width) * 3;
  const std::uint64_t stride = (row + 3) / 4 * 4;
  if (row > UINT32_MAX || stride > UINT32_MAX) return fail("encodage BMP: row too wide");
  const std::uint64_t size = stride * image.height;
  if (size >= 4294967242ull) {
    return fail("encodage BMP: calculated BMP header size larger than 2^32");
  }
  std::string dib;
  dib.reserve(40 + size);
  put32(dib, 40);
  put32(dib, image.width);
  put32(dib, image.height);
  put16(dib, 1);
  put16(dib, 24);
  put32(dib, 0);
  put32(dib, static_cast<std::uint32_t>(size));
  for (int i = 0; i < 4; ++i) put32(dib, 0);
  dib.resize(40 + size);
  auto* out = reinterpret_cast<unsigned char*>(dib.data()) + 40;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src =
        image.pixels.data() + static_cast<std::size_t>(image.height - 1 - y) * image.width * 4;
    unsigned char* dst = out + stride * y;
    for (std::uint32_t x = 0; x < image.width; ++x, src += 4, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  return dib;
}

}  // namespace input
