#include "session/guest_revoke_info.h"

#include <gtest/gtest.h>

#include "command/managed_states.h"
#include "shell/shell_app.h"

namespace session {
namespace {

using framework::Json;
using shell::show;

TEST(GuestRevokeInfoCommand, Cases) {
  struct Case {
    std::string_view name;
    Json body;
    std::string want_answer;
    std::optional<std::pair<std::string, std::string>> want;  // nothing: empty record
  };
  const std::pair<std::string, std::string> kPrevious{"http://api.old", "old"};
  const Case kCases[] = {
      {"both present",
       {{"apiUrl", "http://127.0.0.1:4100/"}, {"hostToken", "tok"}},
       "ok null",
       std::pair<std::string, std::string>{"http://127.0.0.1:4100/", "tok"}},
      {"empty token clears",
       {{"apiUrl", "http://127.0.0.1:4100"}, {"hostToken", ""}},
       "ok null",
       std::nullopt},
      {"nulls clear", {{"apiUrl", nullptr}, {"hostToken", nullptr}}, "ok null", std::nullopt},
      {"missing counts as null", Json::object(), "ok null", std::nullopt},
      {"wrong type is refused and changes nothing",
       {{"apiUrl", 7}, {"hostToken", "tok"}},
       "error invalid args `apiUrl` for command `set_guest_revoke_info`: invalid type: integer "
       "`7`, expected a string",
       kPrevious},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    shell::ShellApp app;
    auto* info = app.handle().state<command::GuestRevokeInfo>();
    info->pair = command::GuestRevoke{kPrevious.first, kPrevious.second};
    EXPECT_EQ(show(app.call("set_guest_revoke_info", c.body)), c.want_answer);
    std::optional<std::pair<std::string, std::string>> got;
    if (info->pair) got = std::pair{info->pair->api_url, info->pair->host_token};
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace session
