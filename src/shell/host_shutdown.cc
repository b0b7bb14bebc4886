#include "shell/host_shutdown.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/named_event.h"

namespace host_shutdown {

using namespace std::chrono_literals;

namespace {

// Only the supervisor (root) or this user may own the event: an event that another local user
// created in advance would let that user end the program.
Result<void> check_event_owner(std::string_view name) {
  const std::string path = "/dev/shm/sem." + posix_event_name(name).substr(1);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};  // not on the usual layout: nothing to check
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return fail(fmt::format("propriétaire inattendu uid={}", st.st_uid));
  }
  return {};
}

}  // namespace

void run_host_shutdown_waiter(framework::AppHandle app, Clock& clock) {
  auto event = NamedEvent::create_or_open(kHostShutdownEvent, S_IRUSR | S_IWUSR);
  Result<void> owner = event ? check_event_owner(kHostShutdownEvent) : Result<void>{};
  if (!event || !owner) {
    hostlog::warn(kLog, "host shutdown event unavailable ({}); supervisor will hard-terminate",
                  event ? owner.error().text : event.error().text);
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
