#include "supervisor_pipe/capabilities.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace supervisor_pipe;

TEST(Capabilities, AdvertisingLines) {
  EXPECT_EQ(supervisor_caps_line(), "jit-proof=1 reboot-jit=1 version=1.72.159");
  EXPECT_EQ(uac_caps_line(), "uac-jit=1 version=1.72.159");
}

TEST(Capabilities, LineMatching) {
  const std::string line = "jit-proof=1 reboot-jit=1 version=1.72.159";
  struct Case {
    std::string_view name;
    std::string text;
    bool want;
  };
  const Case kCases[] = {
      {"alone", line, true},
      {"among others, blanks before, CR before LF", "a=1\n  \t" + line + "\r\nb=2\n", true},
      {"Unicode white space around", "\u00A0\u3000" + line + "\u2028", true},
      {"another version", "jit-proof=1 reboot-jit=1 version=1.72.158", false},
      {"letter case differs", "JIT-proof=1 reboot-jit=1 version=1.72.159", false},
      {"extra words", line + " extra", false},
      {"blank inside differs", "jit-proof=1  reboot-jit=1 version=1.72.159", false},
      {"CR alone does not split lines", "a=1\r" + line, false},
      {"empty", "", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(caps_file_has_line(c.text, line), c.want) << c.name;
}

TEST(Capabilities, FilesAreReadEachTime) {
  TempDir dir;
  EXPECT_FALSE(supervisor_supports_jit_proof(dir.path())) << "missing file";
  write_file(dir / "supervisor-caps", "x\n" + supervisor_caps_line() + "\n");
  EXPECT_TRUE(supervisor_supports_jit_proof(dir.path()));
  write_file(dir / "supervisor-caps", supervisor_caps_line() + "\n\xFF\n");
  EXPECT_FALSE(supervisor_supports_jit_proof(dir.path())) << "not UTF-8";
  EXPECT_FALSE(uac_supports_jit(dir.path()));
  write_file(dir / "uac-caps", uac_caps_line());
  EXPECT_TRUE(uac_supports_jit(dir.path()));
  std::filesystem::remove(dir / "uac-caps");
  std::filesystem::create_directory(dir / "uac-caps");
  EXPECT_FALSE(uac_supports_jit(dir.path())) << "unreadable";
}
