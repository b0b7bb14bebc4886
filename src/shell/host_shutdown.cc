#include "shell/host_shutdown.h"

#include <sys/stat.h>

#include "platform/named_event.h"
#include "shell/log.h"

namespace host_shutdown {

using namespace std::chrono_literals;

void run_host_shutdown_waiter(framework::AppHandle app, Clock& clock) {
  auto event = NamedEvent::create_or_open(kHostShutdownEvent, S_IRUSR | S_IWUSR);
  if (!event) {
    hostlog::warn(kLog, "host shutdown event unavailable ({}); supervisor will hard-terminate",
                  event.error().text);
    return;
  }
  auto signalled = event->wait(std::stop_token());
  if (!signalled || !*signalled) return;
  hostlog::info(kLog, "host shutdown requested — notifying frontend then exiting");
  app.emit(std::string(kHostShutdownPageEvent), nullptr);
  clock.sleep_for(1500ms);
  app.exit(0);
}

void exit_after_delay(framework::AppHandle app, Clock& clock) {
  clock.sleep_for(5s);
  app.exit(0);
}

}  // namespace host_shutdown
