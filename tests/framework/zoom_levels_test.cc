#include "framework/chromium/zoom_levels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace framework {
namespace {

TEST(ZoomLevels, KeptLevelsAreForgottenAndNothingElse) {
  struct Case {
    const char* name;
    std::optional<std::string> prefs;  // nothing: no file
    std::optional<std::string> want;   // nothing: the file as it was
  };
  const Case kCases[] = {
      {"no profile yet", std::nullopt, std::nullopt},
      {"unreadable", "{not json", std::nullopt},
      {"no zoom kept", R"({"partition":{"x":1},"profile":{"exit_type":"Normal"}})", std::nullopt},
      {"zoom kept for the application",
       R"({"partition":{"per_host_zoom_levels":{"x":{"app.localhost":{"zoom_level":2.2}}},"y":[1]},)"
       R"("profile":{"exit_type":"Normal"}})",
       R"({"partition":{"y":[1]},"profile":{"exit_type":"Normal"}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir profile;
    const auto file = profile / "Default" / "Preferences";
    if (c.prefs) {
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << *c.prefs;
    }
    ASSERT_TRUE(forget_zoom_levels(profile.path()));
    if (!c.prefs) {
      EXPECT_FALSE(std::filesystem::exists(file));
      continue;
    }
    if (!c.want) {
      EXPECT_EQ(read_file(file), *c.prefs);
    } else {
      EXPECT_EQ(nlohmann::json::parse(read_file(file)), nlohmann::json::parse(*c.want));
    }
  }
}

}  // namespace
}  // namespace framework
