#include "support/private_system_bus.h"

#include <stdexcept>

#include "platform/process_runner.h"

namespace {

// Debian's python3-dbusmock belongs to the system's interpreter.
constexpr const char* kPython = "/usr/bin/python3";

}  // namespace

PrivateSystemBus::PrivateSystemBus(const std::vector<std::string>& mock_args,
                                   const std::string& bus_name) {
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  const auto address = bus_->read_line(std::chrono::seconds(10));
  if (!address || address->empty()) throw std::runtime_error("dbus-daemon did not start");
  address_ = *address;
  env_.set("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str());
  std::vector<std::string> argv = {kPython, "-m", "dbusmock"};
  argv.insert(argv.end(), mock_args.begin(), mock_args.end());
  mock_ = std::make_unique<ChildProcess>(std::move(argv));
  (void)gdbus({"wait", "--timeout", "15", bus_name});
}

PrivateSystemBus::~PrivateSystemBus() = default;

std::string PrivateSystemBus::gdbus(std::vector<std::string> args) const {
  std::vector<std::string> argv = {"gdbus"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.begin() + 2, {"--address", address_});
  auto r = run_program(argv, {.time_limit = std::chrono::seconds(15)});
  if (!r || r->exit_code != 0) {
    throw std::runtime_error("gdbus failed: " + (r ? r->err : r.error().text));
  }
  return r->out;
}
