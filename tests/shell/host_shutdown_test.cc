#include "shell/host_shutdown.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/builder.h"
#include "framework/fake/fake_runtime.h"
#include "platform/named_event.h"
#include "platform/testing/fake_clock.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace host_shutdown {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<framework::App> make_app(framework::FakeRuntime*& runtime) {
  framework::AppConfig config;
  config.identifier = "test.shutdown";
  framework::Builder b;
  auto app = b.build(
      config, [&runtime](framework::AppCore& core) -> Result<std::unique_ptr<framework::Runtime>> {
        auto rt = std::make_unique<framework::FakeRuntime>(core);
        runtime = rt.get();
        return std::unique_ptr<framework::Runtime>(std::move(rt));
      });
  return std::move(*app);
}

TEST(HostShutdown, EventSetBeforeTheWaitEndsTheProgramWith0) {
  ScopedEnv env;
  const std::string prefix = "tlp-test-" + std::to_string(getpid()) + "-";
  env.set("TLP_EVENT_PREFIX", prefix.c_str());
  framework::FakeRuntime* runtime = nullptr;
  auto app = make_app(runtime);
  auto supervisor_side = NamedEvent::create_or_open(kHostShutdownEvent, 0600);
  ASSERT_TRUE(supervisor_side) << supervisor_side.error().text;
  ASSERT_TRUE(supervisor_side->set());

  FakeClock clock;
  run_host_shutdown_waiter(app->handle(), clock);

  const auto emitted = runtime->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, "tlp://host-shutdown");
  EXPECT_TRUE(emitted[0].second.is_null());
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{1500ms});
  EXPECT_EQ(runtime->exit_code, 0);
  (void)NamedEvent::unlink(kHostShutdownEvent);
}

// Five seconds after the close, the process ends whatever its end still waits on, with the code
// its event loop ended with, and the log names what was left.
TEST(HostShutdown, TheCloseEndsTheProcessAfter5sNamingWhatWasLeft) {
  struct Case {
    const char* name;
    std::function<void(EndSteps&)> end;
    int code;
    std::string line;
  };
  const std::string prefix =
      "WARN tessaline_pro::host_shutdown: fermeture de la fenêtre principale il y a 5 s : ";
  const std::vector<Case> cases = {
      {"the event loop still ran", [](EndSteps&) {}, 0,
       prefix +
           "fin immédiate, la boucle d'événements tournait encore (fin ordonnée laissée entière)"},
      {"two steps still wait",
       [](EndSteps& s) {
         s.begin(0);
         s.start("audit");
         s.start("révocation");
         s.start("presse-papier");
         s.done("révocation");
       },
       0, prefix + "fin immédiate (code 0), laissé : audit, presse-papier"},
      {"the loop ended with another code",
       [](EndSteps& s) {
         s.begin(75);
         s.start("enregistrement");
       },
       75, prefix + "fin immédiate (code 75), laissé : enregistrement"},
      {"only the browser's end is left",
       [](EndSteps& s) {
         s.begin(0);
         s.start("audit");
         s.done("audit");
         s.finish();
       },
       0, prefix + "fin immédiate (code 0), laissé : arrêt du navigateur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EndSteps steps;
    c.end(steps);
    FakeClock clock;
    std::vector<int> ended;
    exit_after_delay(clock, steps, [&ended](int code) { ended.push_back(code); });
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{5000ms});
    EXPECT_EQ(ended, std::vector<int>{c.code});
    EXPECT_EQ(log.records(), std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace host_shutdown

namespace host_shutdown {
namespace {

TEST(HostShutdown, AnEventOwnedByAnotherUserIsNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create an event as another user";
  ScopedEnv env;
  const std::string prefix = "tlp-test-owner-" + std::to_string(getpid()) + "-";
  env.set("TLP_EVENT_PREFIX", prefix.c_str());
  {
    auto e = NamedEvent::create_or_open(kHostShutdownEvent, 0666);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->set());
  }
  const std::string path = "/dev/shm/sem." + posix_event_name(kHostShutdownEvent).substr(1);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  framework::FakeRuntime* runtime = nullptr;
  auto app = make_app(runtime);
  FakeClock clock;
  run_host_shutdown_waiter(app->handle(), clock);
  EXPECT_FALSE(runtime->exit_code.has_value());
  EXPECT_TRUE(runtime->emitted().empty());
  (void)NamedEvent::unlink(kHostShutdownEvent);
}

}  // namespace
}  // namespace host_shutdown
