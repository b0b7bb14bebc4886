#include "supervisor_pipe/image_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

TEST(ImagePath, Normalisation) {
  struct Case {
    std::string_view name;
    std::string a, b;
    bool same;
  };
  const Case kCases[] = {
      {"doubled slashes and dots", "/opt//tlp/./tlp-supervisor", "/opt/tlp/tlp-supervisor", true},
      {"parent step", "/opt/tlp/bin/../tlp-supervisor", "/opt/tlp/tlp-supervisor", true},
      {"letter case counts", "/opt/TLP/tlp-supervisor", "/opt/tlp/tlp-supervisor", false},
      {"deleted binary", "/opt/tlp/tlp-supervisor (deleted)", "/opt/tlp/tlp-supervisor", false},
      {"invalid UTF-8", "/opt/\xFF/x", "/opt/\uFFFD/x", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(
        supervisor_pipe::normalize_image_path(c.a) == supervisor_pipe::normalize_image_path(c.b),
        c.same)
        << c.name;
  }
  EXPECT_EQ(supervisor_pipe::normalize_image_path(""), "");
}

TEST(ImagePath, OwnProcess) {
  const auto own =
      supervisor_pipe::query_process_image_path(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->ends_with("/tlp_unit_tests")) << *own;
  EXPECT_FALSE(supervisor_pipe::query_process_image_path(0x7FFFFFF0).has_value());
}
