#include "platform/process_end.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define TLP_LEAK_CHECKED 1
#endif

namespace {

TEST(EndProcessNow, EndsWithTheCodeGiven) {
  EXPECT_EXIT(end_process_now(7), testing::ExitedWithCode(7), "");
}

#ifdef TLP_LEAK_CHECKED
// Blocks whose last pointer is dropped here; several, since a stale copy of one may stay on the
// stack where the leak check finds it.
[[gnu::noinline]] void drop_blocks() {
  for (int i = 0; i < 8; ++i) {
    char* volatile block = new char[64];
    block[0] = 1;
  }
}

// Ending at once must not skip the leak check that a normal exit runs.
TEST(EndProcessNow, LeaksStillFailTheProcess) {
  EXPECT_EXIT(
      {
        // The report goes to this child's stderr, not to the run's report folder.
        __sanitizer_set_report_path("stderr");
        drop_blocks();
        end_process_now(0);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
      "detected memory leaks");
}
#endif

}  // namespace
