// The clock of the UI watchdog, the relaunch throttle and the freeze report. It is the system
// clock, except in test builds where TLP_TEST_TIME_SCALE=N makes it run N times faster, so that
// end-to-end tests see two minutes of silence in about a second.
#pragma once

#include "platform/clock.h"

namespace shell {

Clock& watchdog_clock();

}  // namespace shell
