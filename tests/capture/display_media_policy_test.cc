#include "capture/display_media_policy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "shell/shell_app.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace gdm_autogrant {
namespace {

PolicyLookup values(std::map<std::string, std::string> m) {
  return [m = std::move(m)](std::string_view name) -> std::optional<std::string> {
    const auto it = m.find(std::string(name));
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

TEST(GdmAutoGrant, PolicyVerdicts) {
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> policy;
    AutoGrantStatus want;
  };
  const std::string exe = "tessaline-fieldassist";
  const Case kCases[] = {
      {"no policy",
       {},
       {false, exe,
        "aucune policy HKLM AdditionalBrowserArguments pour « tessaline-fieldassist »"}},
      {"star grants",
       {{"*", "--use-fake-ui-for-media-stream"}},
       {true, exe, "policy HKLM « * » porte --use-fake-ui-for-media-stream"}},
      {"exe before star",
       {{"*", "--use-fake-ui-for-media-stream"}, {exe, "--x\u3000--use-fake-ui-for-media-stream"}},
       {true, exe, "policy HKLM « tessaline-fieldassist » porte --use-fake-ui-for-media-stream"}},
      {"exe without the switch, star with it",
       {{exe, "--a"}, {"*", "--use-fake-ui-for-media-stream --b"}},
       {true, exe, "policy HKLM « * » porte --use-fake-ui-for-media-stream"}},
      {"=1 is not the word",
       {{"*", "--use-fake-ui-for-media-stream=1"}},
       {false, exe, "policy HKLM présente (*) mais sans --use-fake-ui-for-media-stream"}},
      {"both present without it",
       {{exe, "--a"}, {"*", "--b"}},
       {false, exe,
        "policy HKLM présente (tessaline-fieldassist, *) mais sans "
        "--use-fake-ui-for-media-stream"}},
      {"blank values are absent",
       {{exe, " \t "}, {"*", ""}},
       {false, exe,
        "aucune policy HKLM AdditionalBrowserArguments pour « tessaline-fieldassist »"}},
      {"case matters",
       {{"*", "--USE-FAKE-UI-FOR-MEDIA-STREAM"}},
       {false, exe, "policy HKLM présente (*) mais sans --use-fake-ui-for-media-stream"}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(evaluate_auto_grant(exe, values(c.policy)), c.want) << c.name;
}

TEST(GdmAutoGrant, CommandReadsThePolicyFileAndLogsTheVerdict) {
  TempDir dir;
  ScopedEnv env;
  env.set("TLP_MACHINE_DATA_DIR", dir.path().c_str());
  shell::ShellApp app;
  const std::string exe = running_executable_name();
  ASSERT_NE(exe, "?");
  struct Case {
    std::string_view name;
    std::optional<std::string> file;
    std::string want;
  };
  const Case kCases[] = {
      {"no file", std::nullopt,
       R"({"available":false,"exe":")" + exe +
           R"(","reason":"aucune policy HKLM AdditionalBrowserArguments pour « )" + exe +
           R"( »"})"},
      {"a non-text member is absent",
       R"({"*": ["--use-fake-ui-for-media-stream"], ")" + exe + R"(": 1})",
       R"({"available":false,"exe":")" + exe +
           R"(","reason":"aucune policy HKLM AdditionalBrowserArguments pour « )" + exe +
           R"( »"})"},
      {"malformed file counts as none", R"({"*": "--use-fake-ui-for-media-stream")",
       R"({"available":false,"exe":")" + exe +
           R"(","reason":"aucune policy HKLM AdditionalBrowserArguments pour « )" + exe +
           R"( »"})"},
      {"duplicate keys refused", R"({"*": "--use-fake-ui-for-media-stream", "*": "--x"})",
       R"({"available":false,"exe":")" + exe +
           R"(","reason":"aucune policy HKLM AdditionalBrowserArguments pour « )" + exe +
           R"( »"})"},
      {"granting", R"({"*": " --use-fake-ui-for-media-stream "})",
       R"({"available":true,"exe":")" + exe +
           R"(","reason":"policy HKLM « * » porte --use-fake-ui-for-media-stream"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / kPolicyFileName;
    std::filesystem::remove(file);
    if (c.file) std::ofstream(file) << *c.file;
    LogCapture log;
    EXPECT_EQ(shell::show(app.call("gdm_auto_grant_available")), "ok " + c.want);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_TRUE(log.records()[0].starts_with("INFO tessaline_pro::gdm_autogrant: [5.191] fake-ui "))
        << log.records()[0];
  }
}

}  // namespace
}  // namespace gdm_autogrant
