#include "support/mock_logind.h"

#include <unistd.h>

#include "platform/login_session.h"

MockLogind::MockLogind() : bus_({"--template", "logind"}, "org.freedesktop.login1") {
  if (auto own = own_login_session_id()) {
    session_id_ = *own;
  } else {
    session_id_ = "tlp" + std::to_string(::getpid());
    bus_.env().set("XDG_SESSION_ID", session_id_.c_str());
  }
  (void)bus_.gdbus({"call", "--dest", "org.freedesktop.login1", "--object-path",
                    "/org/freedesktop/login1", "--method", "org.freedesktop.DBus.Mock.AddSession",
                    session_id_, "seat0", std::to_string(::getuid()), "tlp-test", "true"});
}

MockLogind::~MockLogind() = default;

std::string MockLogind::session_calls() const {
  return bus_.gdbus({"call", "--dest", "org.freedesktop.login1", "--object-path",
                     "/org/freedesktop/login1/session/" + session_id_, "--method",
                     "org.freedesktop.DBus.Mock.GetCalls"});
}

void MockLogind::call_session(const std::string& method, std::vector<std::string> args) const {
  std::vector<std::string> argv = {"call",
                                   "--dest",
                                   "org.freedesktop.login1",
                                   "--object-path",
                                   "/org/freedesktop/login1/session/" + session_id_,
                                   "--method",
                                   "org.freedesktop.login1.Session." + method};
  argv.insert(argv.end(), args.begin(), args.end());
  (void)bus_.gdbus(std::move(argv));
}

void MockLogind::set_session_leader(unsigned pid) const {
  (void)bus_.gdbus({"call", "--dest", "org.freedesktop.login1", "--object-path",
                    "/org/freedesktop/login1/session/" + session_id_, "--method",
                    "org.freedesktop.DBus.Properties.Set", "org.freedesktop.login1.Session",
                    "Leader", "<uint32 " + std::to_string(pid) + ">"});
}
