#include "admin/byte_size.h"

#include <gtest/gtest.h>

namespace admin {
namespace {

TEST(FormatByteSize, Table) {
  struct Case {
    std::uint64_t bytes;
    std::string_view want;
  };
  const Case kCases[] = {
      {0, "0 o"},
      {1023, "1023 o"},
      {1024, "1 Ko"},
      {1535, "1 Ko"},
      {1536, "2 Ko"},
      {1048575, "1024 Ko"},
      {1048576, "1 Mo"},
      {1073741823, "1024 Mo"},
      {1073741824, "1.0 Go"},
      {5368709120, "5.0 Go"},
      {1610612736, "1.5 Go"},
      {18446744073709551615u, "17179869184.0 Go"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(format_byte_size(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace admin
