#include "support/fake_systemd.h"

namespace {

constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

}  // namespace

FakeSystemd::FakeSystemd()
    : bus_({"--system", "org.freedesktop.systemd1", "/org/freedesktop/systemd1", kManager},
           "org.freedesktop.systemd1") {}

FakeSystemd::~FakeSystemd() = default;

void FakeSystemd::add_manager_method(const std::string& name, const std::string& out_signature,
                                     const std::string& python_code) {
  (void)bus_.gdbus({"call", "--dest", "org.freedesktop.systemd1", "--object-path",
                    "/org/freedesktop/systemd1", "--method", "org.freedesktop.DBus.Mock.AddMethod",
                    kManager, name, "", out_signature, python_code});
}
