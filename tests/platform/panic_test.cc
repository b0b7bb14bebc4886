#include "platform/panic.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

void throw_unexpected_message() { throw std::runtime_error("message DevTools inattendu"); }

// Death tests run in a child, so marking the main thread there leaves this process alone.
TEST(CatchPanicDeathTest, MakesAPanicOnTheMainThreadRecoverable) {
  EXPECT_EXIT(
      {
        mark_main_thread();
        const bool ok = catch_panic([] { panic("capture en panne"); });
        std::exit(ok ? 1 : 7);
      },
      testing::ExitedWithCode(7), "panicked at .*\ncapture en panne");
}

TEST(CatchPanicDeathTest, OutsideItAPanicOnTheMainThreadStillExits101) {
  EXPECT_EXIT(
      {
        mark_main_thread();
        (void)catch_panic([] {});
        panic("toujours fatale");
      },
      testing::ExitedWithCode(kPanicExitCode), "toujours fatale");
}

// An exception that nothing catches on the main thread is reported like a panic and ends the
// process with 101, not with an abort.
TEST(TerminateHandlerDeathTest, AnUncaughtExceptionIsAPanic) {
  EXPECT_EXIT(
      {
        mark_main_thread();
        install_terminate_handler();
        // Escapes a noexcept function, as it would escape the event loop's handlers.
        []() noexcept { throw_unexpected_message(); }();
      },
      testing::ExitedWithCode(kPanicExitCode), "panicked at .*\nmessage DevTools inattendu");
}

TEST(CatchPanic, ContainsPanicsAndExceptionsOnOtherThreads) {
  std::thread([] {
    EXPECT_TRUE(catch_panic([] {}));
    EXPECT_FALSE(catch_panic([] { panic("x"); }));
    EXPECT_FALSE(catch_panic([] { throw std::runtime_error("y"); }));
    // Nested guards: the inner one takes the panic, the outer body goes on.
    bool went_on = false;
    EXPECT_TRUE(catch_panic([&] {
      EXPECT_FALSE(catch_panic([] { panic("z"); }));
      went_on = true;
    }));
    EXPECT_TRUE(went_on);
  }).join();
}

}  // namespace
