#include "files/recording_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace files {
namespace {

TEST(RecordingPolicy, VariableValues) {
  TempDir dir;
  struct Case {
    const char* value;  // nullptr: unset
    bool want;
  };
  const Case kCases[] = {
      {"TRUE", true},  {"On", true},      {" yes\t", true}, {"1", true}, {"\u00a0true\u2003", true},
      {"y", false},    {"enable", false}, {"2", false},     {"", false}, {nullptr, false},
      {"\xff", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv env;
    env.set(kRecordingVariable, c.value);
    EXPECT_EQ(is_session_recording_enabled(dir.path()), c.want);
  }
}

TEST(RecordingPolicy, MarkerWinsOverTheVariable) {
  TempDir dir;
  ScopedEnv env;
  env.set(kRecordingVariable, "0");
  EXPECT_FALSE(is_session_recording_enabled(dir.path()));
  write_file(dir / "recording.enabled", "");
  EXPECT_TRUE(is_session_recording_enabled(dir.path()));
  std::filesystem::remove(dir / "recording.enabled");
  std::filesystem::create_directory(dir / "recording.enabled");
  // A folder counts only as root's.
  EXPECT_EQ(is_session_recording_enabled(dir.path()), ::geteuid() == 0);
}

}  // namespace
}  // namespace files
