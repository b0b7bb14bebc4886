// The session-change source of a real system: logind on the system bus (sd-bus). Our session's
// Lock and Unlock signals and its LockedHint property give the lock codes, its Active property
// the console codes. The bus is the one sd_bus_open_system finds (DBUS_SYSTEM_BUS_ADDRESS
// honoured).
//
// Thread: the watcher thread that owns it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/session_change_source.h"

// The session the watcher follows: $XDG_SESSION_ID, else the one sd-login finds for this
// process; nothing when neither names one.
std::optional<std::string> watched_login_session_id();

class LogindSessionSource final : public SessionChangeSource {
 public:
  explicit LogindSessionSource(std::optional<std::string> session_id);
  ~LogindSessionSource() override;

  Result<std::string> subscribe() override;
  Result<void> run(const std::function<void(int code)>& on_change, std::stop_token stop) override;

 private:
  struct Bus;
  std::optional<std::string> session_id_;
  std::unique_ptr<Bus> bus_;
};
