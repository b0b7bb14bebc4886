#include "support/mock_logind.h"

#include <unistd.h>

#include <stdexcept>

#include "platform/login_session.h"
#include "platform/process_runner.h"

namespace {

// Debian's python3-dbusmock belongs to the system's interpreter.
constexpr const char* kPython = "/usr/bin/python3";

std::string gdbus(const std::string& address, std::vector<std::string> args) {
  std::vector<std::string> argv = {"gdbus"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.begin() + 2, {"--address", address});
  auto r = run_program(argv, {.time_limit = std::chrono::seconds(15)});
  if (!r || r->exit_code != 0) {
    throw std::runtime_error("gdbus failed: " + (r ? r->err : r.error().text));
  }
  return r->out;
}

}  // namespace

MockLogind::MockLogind() {
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  const auto address = bus_->read_line(std::chrono::seconds(10));
  if (!address || address->empty()) throw std::runtime_error("dbus-daemon did not start");
  address_ = *address;
  env_.set("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str());
  mock_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kPython, "-m", "dbusmock", "--template", "logind"});
  gdbus(address_, {"wait", "--timeout", "15", "org.freedesktop.login1"});

  if (auto own = own_login_session_id()) {
    session_id_ = *own;
  } else {
    session_id_ = "tlp" + std::to_string(::getpid());
    env_.set("XDG_SESSION_ID", session_id_.c_str());
  }
  gdbus(address_, {"call", "--dest", "org.freedesktop.login1", "--object-path",
                   "/org/freedesktop/login1", "--method", "org.freedesktop.DBus.Mock.AddSession",
                   session_id_, "seat0", std::to_string(::getuid()), "tlp-test", "true"});
}

MockLogind::~MockLogind() = default;

std::string MockLogind::session_calls() const {
  return gdbus(address_, {"call", "--dest", "org.freedesktop.login1", "--object-path",
                          "/org/freedesktop/login1/session/" + session_id_, "--method",
                          "org.freedesktop.DBus.Mock.GetCalls"});
}

void MockLogind::call_session(const std::string& method, std::vector<std::string> args) const {
  std::vector<std::string> argv = {"call", "--dest", "org.freedesktop.login1", "--object-path",
                                   "/org/freedesktop/login1/session/" + session_id_, "--method",
                                   "org.freedesktop.login1.Session." + method};
  argv.insert(argv.end(), args.begin(), args.end());
  (void)gdbus(address_, std::move(argv));
}
