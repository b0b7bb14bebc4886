#include "platform/named_event.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <stop_token>
#include <thread>

#include "support/scoped_env.h"

using std::chrono::milliseconds;

namespace {

// Each test gets its own event names, removed afterwards.
class NamedEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TLP_EVENT_PREFIX", ("tlp-test-" + std::to_string(::getpid()) + "-").c_str());
  }
  void TearDown() override { (void)NamedEvent::unlink(kName); }
  ScopedEnv env_;
  static constexpr std::string_view kName = "Global\\TessalineProTest";
};

}  // namespace

TEST_F(NamedEventTest, NameMapping) {
  EXPECT_EQ(posix_event_name("Global\\TessalineProSAS"),
            "/tlp-test-" + std::to_string(::getpid()) + "-TessalineProSAS");
  env_.set("TLP_EVENT_PREFIX", nullptr);
  EXPECT_EQ(posix_event_name("Global\\TessalineProHostShutdown"), "/TessalineProHostShutdown");
}

TEST_F(NamedEventTest, OpenExistingNeedsTheCreator) {
  auto missing = NamedEvent::open_existing(kName);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ENOENT);
  ASSERT_TRUE(NamedEvent::create_or_open(kName, 0600).has_value());
  EXPECT_TRUE(NamedEvent::open_existing(kName).has_value());
}

TEST_F(NamedEventTest, ASetBeforeTheWaitIsKept) {
  auto owner = NamedEvent::create_or_open(kName, 0600);
  ASSERT_TRUE(owner.has_value());
  auto setter = NamedEvent::open_existing(kName);
  ASSERT_TRUE(setter.has_value());
  EXPECT_FALSE(owner->wait_for(milliseconds(0)).value());
  ASSERT_TRUE(setter->set().has_value());
  EXPECT_TRUE(owner->wait_for(milliseconds(0)).value());
  EXPECT_FALSE(owner->wait_for(milliseconds(0)).value()) << "one set wakes one wait";
}

TEST_F(NamedEventTest, WaitEndsOnStop) {
  auto event = NamedEvent::create_or_open(kName, 0600);
  ASSERT_TRUE(event.has_value());
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(event->wait(stop.get_token()).value());
}

TEST_F(NamedEventTest, AWaitThatCannotBeStoppedEndsOnTheSet) {
  auto owner = NamedEvent::create_or_open(kName, 0600);
  ASSERT_TRUE(owner.has_value());
  std::thread setter([] {
    auto event = NamedEvent::open_existing(kName);
    ASSERT_TRUE(event.has_value());
    ASSERT_TRUE(event->set().has_value());
  });
  EXPECT_TRUE(owner->wait(std::stop_token()).value());
  setter.join();
}
