#include "platform/process_end.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define TLP_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TLP_LEAK_CHECKED 1
#endif
#endif

#ifdef TLP_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

void end_process_now(int code) {
#ifdef TLP_LEAK_CHECKED
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}
