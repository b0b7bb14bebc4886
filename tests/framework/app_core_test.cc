// The path of a page call: key, origin, permission layer, command handler.
#include "framework/app_core.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/app_handle.h"
#include "framework/fake/fake_runtime.h"

namespace framework {
namespace {

struct CallFixture : ::testing::Test {
  std::vector<std::string> handled;
  std::unique_ptr<AppCore> core;
  std::unique_ptr<FakeRuntime> runtime;

  void SetUp() override {
    Hooks hooks;
    hooks.command_handler = [this](Invocation inv) {
      handled.push_back(inv.command() + "@" + inv.window_label());
      if (inv.command() == "get_status") {
        inv.resolve(Json("offline"));
        return true;
      }
      if (inv.command() == "frame_bin") {
        inv.resolve(Bytes{0xff, 0xd8});
        return true;
      }
      if (inv.command() == "fails") {
        inv.reject("Aucun fichier");
        return true;
      }
      inv.release();
      return false;
    };
    core = std::make_unique<AppCore>(AppConfig{}, std::move(hooks),
                                     std::make_shared<StateRegistry>(), builtin_manifests());
    runtime = std::make_unique<FakeRuntime>(*core);
    core->attach_runtime(runtime.get());
  }
};

TEST_F(CallFixture, AnswersTable) {
  struct Case {
    const char* name;
    std::string command;
    std::optional<std::string> origin;
    bool ok;
    Reply reply;
    std::string error;
    bool reaches_handler;
  };
  const Case kCases[] = {
      {"known command", "get_status", std::nullopt, true, Json("offline"), "", true},
      {"raw bytes", "frame_bin", std::nullopt, true, Bytes{0xff, 0xd8}, "", true},
      {"command error", "fails", std::nullopt, false, Json(), "Aucun fichier", true},
      {"unknown command", "get_statuz", std::nullopt, false, Json(), "Command get_statuz not found",
       true},
      {"empty name", "", std::nullopt, false, Json(), "Command  not found", true},
      {"built-in command", "plugin:event|listen", std::nullopt, false, Json(),
       "Command plugin:event|listen not allowed by ACL", false},
      {"built-in of an absent plugin", "plugin:shell|open", std::nullopt, false, Json(),
       "Command plugin:shell|open not allowed by ACL", false},
      {"devtools toggle", "plugin:webview|internal_toggle_devtools", std::nullopt, false, Json(),
       "Command plugin:webview|internal_toggle_devtools not allowed by ACL", false},
      {"page of another origin", "get_status", "https://evil.test", false, Json(),
       "Command get_status not allowed by ACL", false},
      {"look-alike origin", "get_status", "http://app.localhost.evil.test", false, Json(),
       "Command get_status not allowed by ACL", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    handled.clear();
    auto call = runtime->call("main", c.command, Json::object(), c.origin);
    ASSERT_EQ(call.fate, CallFate::Taken);
    ASSERT_TRUE(call.answer->has_value());
    const Answer& a = **call.answer;
    EXPECT_EQ(a.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(a.reply, c.reply);
    }
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(!handled.empty(), c.reaches_handler);
  }
}

TEST_F(CallFixture, CallWithoutTheKeyIsDroppedUnanswered) {
  for (const char* key : {"", "0123", "not-the-key-of-this-run-at-all!!"}) {
    SCOPED_TRACE(key);
    auto call = runtime->call("main", "get_status", Json::object(), std::nullopt, key);
    EXPECT_EQ(call.fate, CallFate::Dropped);
    EXPECT_FALSE(call.answer->has_value());
  }
  EXPECT_TRUE(handled.empty());
}

TEST_F(CallFixture, KeysDifferBetweenRuns) {
  EXPECT_EQ(core->call_key().size(), 32u);
  EXPECT_NE(random_call_key(), random_call_key());
}

TEST_F(CallFixture, CallingWindowComesFromTheSession) {
  (void)runtime->call("chat", "get_status");
  EXPECT_EQ(handled, (std::vector<std::string>{"get_status@chat"}));
}

TEST_F(CallFixture, DevtoolsDenialAddedAtRunTimeKeepsEveryAnswer) {
  ASSERT_TRUE(core->permissions().add_capability(
      Capability{"pcl-b1-devtools-off",
                 true,
                 {},
                 {"*"},
                 {"*"},
                 {"core:webview:deny-internal-toggle-devtools"}}));
  auto refused = runtime->call("main", "plugin:webview|internal_toggle_devtools");
  EXPECT_EQ((*refused.answer)->error,
            "Command plugin:webview|internal_toggle_devtools not allowed by ACL");
  auto ok = runtime->call("main", "get_status");
  EXPECT_TRUE((*ok.answer)->ok);
}

TEST_F(CallFixture, AnswerLaterFromAnotherThread) {
  std::optional<Invocation> kept;
  Hooks hooks;
  hooks.command_handler = [&kept](Invocation inv) {
    kept.emplace(std::move(inv));
    return true;
  };
  AppCore later(AppConfig{}, std::move(hooks), std::make_shared<StateRegistry>(), {});
  FakeRuntime rt(later);
  later.attach_runtime(&rt);
  auto call = rt.call("main", "ui_heartbeat");
  EXPECT_FALSE(call.answer->has_value());
  std::thread([&kept] { kept->resolve(Json()); }).join();
  ASSERT_TRUE(call.answer->has_value());
  EXPECT_TRUE((*call.answer)->ok);
}

TEST_F(CallFixture, InvocationDroppedWithoutAnswerIsAnsweredNotFound) {
  Hooks hooks;
  hooks.command_handler = [](Invocation) { return true; };
  AppCore dropping(AppConfig{}, std::move(hooks), std::make_shared<StateRegistry>(), {});
  FakeRuntime rt(dropping);
  dropping.attach_runtime(&rt);
  auto call = rt.call("main", "term_open");
  ASSERT_TRUE(call.answer->has_value());
  EXPECT_EQ((*call.answer)->error, "Command term_open not found");
}

}  // namespace
}  // namespace framework

namespace framework {
namespace {

TEST_F(CallFixture, UnreadableBodyIsRefusedAfterTheChecks) {
  const std::string error =
      "invalid args `config` for command `get_status`: duplicate field `urls`";
  std::vector<Answer> answers;
  auto call = [&](std::string origin) {
    return core->handle_call(
        IpcCall{"main", std::move(origin), "get_status", Json::object(), core->call_key(), error},
        [&](Answer a) { answers.push_back(std::move(a)); });
  };
  EXPECT_EQ(call("http://app.localhost"), CallFate::Taken);
  EXPECT_EQ(call("https://evil.test"), CallFate::Taken);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].error, error);
  EXPECT_EQ(answers[1].error, "Command get_status not allowed by ACL");
  EXPECT_TRUE(handled.empty()) << "the command never runs on a body it cannot read";
}

}  // namespace
}  // namespace framework

#include "platform/testing/fake_clock.h"
#include "support/log_capture.h"

namespace framework {
namespace {

TEST(KeylessCalls, LoggedAtABoundedRate) {
  LogCapture log;
  FakeClock clock;
  AppCore core(AppConfig{}, Hooks{}, std::make_shared<StateRegistry>(), {}, &clock);
  FakeRuntime rt(core);
  core.attach_runtime(&rt);
  const auto keyless = [&](int n) {
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(rt.call("main", "log_frontend", Json::object(), std::nullopt, "wrong").fate,
                CallFate::Dropped);
    }
  };
  keyless(1000);
  clock.advance(std::chrono::seconds(59));
  keyless(1);
  clock.advance(std::chrono::seconds(1));
  keyless(1);
  const std::vector<std::string> want = {
      "WARN tessaline_pro::framework: appel de commande rejeté : clé d'appel absente ou erronée "
      "(fenêtre main)",
      "WARN tessaline_pro::framework: 1001 appels de commande rejetés depuis la ligne précédente : "
      "clé d'appel absente ou erronée (dernier de la fenêtre main)",
  };
  EXPECT_EQ(log.records(), want);
}

}  // namespace
}  // namespace framework
