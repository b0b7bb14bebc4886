#include "capture/x264_encoder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace capture {
namespace {

// The NAL unit types of an Annex B stream, in order; empty when it does not start with a start
// code.
std::vector<int> nal_types(const std::vector<std::uint8_t>& s) {
  std::vector<int> types;
  if (s.size() < 4 || !(s[0] == 0 && s[1] == 0 && (s[2] == 1 || (s[2] == 0 && s[3] == 1)))) {
    return types;
  }
  for (std::size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      types.push_back(s[i + 3] & 0x1F);
      i += 2;
    }
  }
  return types;
}

std::vector<std::uint8_t> moving_nv12(int w, int h, int step) {
  std::vector<std::uint8_t> nv12(static_cast<std::size_t>(w) * h * 3 / 2, 128);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) nv12[y * w + x] = static_cast<std::uint8_t>((x + y + step * 3) * 4);
  }
  return nv12;
}

constexpr int kSps = 7, kPps = 8, kIdr = 5;

TEST(X264Encoder, AnnexBWithIdrOnlyWhereForced) {
  auto encoder = open_x264_encoder({64, 64, 30, 500, 30});
  ASSERT_TRUE(encoder) << encoder.error().text;
  for (int call = 1; call <= 61; ++call) {
    SCOPED_TRACE(call);
    const bool idr = call == 1 || call == 31 || call == 61;
    ASSERT_TRUE((*encoder)->feed(moving_nv12(64, 64, call), call * 333'333ull, idr));
    std::vector<std::uint8_t> out;
    ASSERT_TRUE((*encoder)->collect(out));
    const auto types = nal_types(out);
    ASSERT_FALSE(types.empty()) << "each frame's bytes come out of its own call, as Annex B";
    const std::set<int> kinds(types.begin(), types.end());
    EXPECT_EQ(kinds.contains(kIdr), idr);
    EXPECT_EQ(kinds.contains(kSps) && kinds.contains(kPps), idr);
  }
  std::vector<std::uint8_t> rest;
  (*encoder)->drain(rest);
  EXPECT_TRUE(rest.empty());
}

TEST(X264Encoder, RefusalsCarryX264sWords) {
  struct Case {
    std::string_view name;
    H264Settings settings;
    std::string_view want_prefix;
  };
  const Case kCases[] = {
      {"no size", {0, 0, 30, 500, 30}, "CoCreateInstance(H264 MFT) failed: x264: "},
      {"too large", {20000, 64, 30, 500, 30},
       "SetOutputType(H264): frame size 20000x64 above 16384 pixels a side"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto encoder = open_x264_encoder(c.settings);
    ASSERT_FALSE(encoder);
    EXPECT_TRUE(encoder.error().text.starts_with(c.want_prefix)) << encoder.error().text;
  }
}

}  // namespace
}  // namespace capture
