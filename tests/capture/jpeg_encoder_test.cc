#include "capture/jpeg_encoder.h"

#include <gtest/gtest.h>

#include "jpeg_test_support.h"

namespace capture {
namespace {

// A 32 × 32 picture with detail, so qualities give different files.
std::vector<std::uint8_t> gradient() {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      out.insert(out.end(), {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8),
                             static_cast<std::uint8_t>((x ^ y) * 8), 0});
    }
  }
  return out;
}

std::vector<std::uint8_t> encoded(JpegEncoder& encoder, std::uint8_t quality) {
  auto r = encoder.encode(gradient(), 32, 32, quality);
  EXPECT_TRUE(r.has_value());
  return {r->begin(), r->end()};
}

TEST(JpegEncoder, ClampsTheQualityToOneToHundred) {
  JpegEncoder encoder;
  EXPECT_EQ(encoded(encoder, 0), encoded(encoder, 1));
  EXPECT_EQ(encoded(encoder, 255), encoded(encoder, 100));
  EXPECT_NE(encoded(encoder, 100), encoded(encoder, 99));
}

TEST(JpegEncoder, ReadsBlueGreenRedAndIgnoresTheFourthByte) {
  JpegEncoder encoder;
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), {200, 40, 10, 77});
  auto jpeg = encoder.encode(pixels, 16, 16, 100);
  ASSERT_TRUE(jpeg);
  const DecodedImage image = decode_jpeg(*jpeg);
  EXPECT_TRUE(near(image.at(8, 8), {200, 40, 10}, 4));
}

TEST(JpegEncoder, RefusesABufferTooShortOrEmptySidesBeforeReading) {
  struct Case {
    std::string_view name;
    std::size_t size;
    std::uint32_t width, height;
    std::string want;
  };
  const Case kCases[] = {
      {"one byte short", 63, 4, 4, "JPEG : 63 octets de pixels pour une image 4x4 (64 attendus)"},
      {"zero width", 64, 0, 4, "JPEG : image vide (0x4)"},
      {"zero height", 64, 4, 0, "JPEG : image vide (4x0)"},
      {"the product beyond 32 bits", 64, 65536, 16384,
       "JPEG : 64 octets de pixels pour une image 65536x16384 (4294967296 attendus)"},
  };
  JpegEncoder encoder;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> pixels(c.size);
    auto r = encoder.encode(pixels, c.width, c.height, 90);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.want);
  }
  EXPECT_TRUE(encoder.encode(std::vector<std::uint8_t>(65), 4, 4, 90)) << "extra bytes ignored";
}

}  // namespace
}  // namespace capture
