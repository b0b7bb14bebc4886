#include "session/jit_commands.h"

#include <gtest/gtest.h>

#include "command/jit_grant.h"
#include "shell/shell_app.h"

namespace session {
namespace {

using framework::Json;
using shell::show;

constexpr std::uint64_t kFar = 4'000'000'000'000;  // year 2096

TEST(JitCommands, ArmCases) {
  struct Case {
    std::string_view name;
    Json body;
    std::string want_answer;
    std::optional<command::JitGrant> want_grant;
  };
  const command::JitGrant kPrevious{"prev", "", kFar};
  const Case kCases[] = {
      {"zero clears even a proof without session",
       {{"expiresAtMs", 0}, {"sessionId", ""}, {"proof", "p"}},
       "ok null",
       std::nullopt},
      {"proof without session is refused",
       {{"expiresAtMs", kFar + 1}, {"sessionId", ""}, {"proof", "p"}},
       "error Fenêtre JIT refusée : preuve d'échéance sans identifiant de session.",
       kPrevious},
      {"null proof counts as empty",
       {{"expiresAtMs", kFar + 1}, {"sessionId", "s"}, {"proof", nullptr}},
       "ok null",
       command::JitGrant{"s", "", kFar + 1}},
      {"missing session id",
       {{"expiresAtMs", kFar + 1}},
       "error command jit_arm missing required key sessionId",
       kPrevious},
      {"negative expiry",
       {{"expiresAtMs", -1}, {"sessionId", "s"}},
       "error invalid args `expiresAtMs` for command `jit_arm`: invalid value: integer `-1`, "
       "expected u64",
       kPrevious},
  };
  shell::ShellApp app;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(app.grant().arm(kPrevious.expires_at_ms, kPrevious.session_id, ""));
    EXPECT_EQ(show(app.call("jit_arm", c.body)), c.want_answer);
    EXPECT_EQ(app.grant().current(), c.want_grant);
  }
}

TEST(JitCommands, StatusKeysInOrderAndDisarm) {
  shell::ShellApp app;
  ASSERT_EQ(show(app.call("jit_arm", Json{{"expiresAtMs", 1}, {"sessionId", "s"}})), "ok null");
  const auto armed = app.call("jit_status");
  ASSERT_TRUE(armed.ok);
  const Json status = std::get<Json>(armed.reply);
  std::vector<std::string> keys;
  for (const auto& [k, v] : status.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"armed", "expired", "expires_at_ms", "remaining_ms",
                                            "session_id"}));
  EXPECT_EQ(status["expired"], true);
  EXPECT_LT(status["remaining_ms"].get<std::int64_t>(), 0);
  EXPECT_FALSE(app.grant().allows_now());
  EXPECT_EQ(app.grant().refusal("transfert de fichier suspendu"),
            "Accès JIT expiré — transfert de fichier suspendu.");
  EXPECT_EQ(show(app.call("jit_disarm")), "ok null");
  EXPECT_EQ(
      show(app.call("jit_status")),
      R"(ok {"armed":false,"expired":false,"expires_at_ms":0,"remaining_ms":0,"session_id":""})");
  EXPECT_TRUE(app.grant().allows_now());
}

}  // namespace
}  // namespace session
