#include "shell/host_shutdown.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/builder.h"
#include "framework/fake/fake_runtime.h"
#include "platform/named_event.h"
#include "platform/testing/fake_clock.h"
#include "support/scoped_env.h"

namespace host_shutdown {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<framework::App> make_app(framework::FakeRuntime*& runtime) {
  framework::AppConfig config;
  config.identifier = "test.shutdown";
  framework::Builder b;
  auto app = b.build(config, [&runtime](framework::AppCore& core)
                                 -> Result<std::unique_ptr<framework::Runtime>> {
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

TEST(HostShutdown, ExitAfterDelay) {
  framework::FakeRuntime* runtime = nullptr;
  auto app = make_app(runtime);
  FakeClock clock;
  exit_after_delay(app->handle(), clock);
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{5000ms});
  EXPECT_EQ(runtime->exit_code, 0);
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
