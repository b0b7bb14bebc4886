#include "support/fake_systemd.h"

#include <stdexcept>

#include "platform/process_runner.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

void gdbus(const std::string& address, std::vector<std::string> args) {
  std::vector<std::string> argv = {"gdbus"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.begin() + 2, {"--address", address});
  auto r = run_program(argv, {.time_limit = std::chrono::seconds(15)});
  if (!r || r->exit_code != 0) {
    throw std::runtime_error("gdbus failed: " + (r ? r->err : r.error().text));
  }
}

}  // namespace

FakeSystemd::FakeSystemd() {
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  const auto address = bus_->read_line(std::chrono::seconds(10));
  if (!address || address->empty()) throw std::runtime_error("dbus-daemon did not start");
  address_ = *address;
  env_.set("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str());
  mock_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      kPython, "-m", "dbusmock", "--system", "org.freedesktop.systemd1",
      "/org/freedesktop/systemd1", kManager});
  gdbus(address_, {"wait", "--timeout", "15", "org.freedesktop.systemd1"});
}

FakeSystemd::~FakeSystemd() = default;

void FakeSystemd::add_manager_method(const std::string& name, const std::string& out_signature,
                                     const std::string& python_code) {
  gdbus(address_, {"call", "--dest", "org.freedesktop.systemd1", "--object-path",
                   "/org/freedesktop/systemd1", "--method", "org.freedesktop.DBus.Mock.AddMethod",
                   kManager, name, "", out_signature, python_code});
}
