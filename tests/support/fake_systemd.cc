#include "support/fake_systemd.h"

#include <fmt/format.h>

#include <cctype>

namespace {

constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

// systemd's object paths escape every byte but letters and digits as _xx.
std::string unit_path(const std::string& unit) {
  std::string path = "/org/freedesktop/systemd1/unit/";
  for (const unsigned char c : unit) {
    path += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : fmt::format("_{:02x}", c);
  }
  return path;
}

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

void FakeSystemd::load_units_with_aliases(const std::map<std::string, std::string>& aliases) {
  std::string table = "{";
  for (const auto& [alias, unit] : aliases) table += "'" + alias + "': '" + unit + "', ";
  table += "}";
  // systemd's object paths escape every byte but letters and digits as _xx.
  (void)bus_.gdbus(
      {"call", "--dest", "org.freedesktop.systemd1", "--object-path", "/org/freedesktop/systemd1",
       "--method", "org.freedesktop.DBus.Mock.AddMethod", kManager, "LoadUnit", "s", "o",
       "unit = " + table +
           ".get(args[0], args[0])\n"
           "path = '/org/freedesktop/systemd1/unit/' + ''.join("
           "c if c.isalnum() else '_%02x' % ord(c) for c in unit)\n"
           "if path not in objects:\n"
           "    self.AddObject(path, 'org.freedesktop.systemd1.Unit', {'Id': unit}, [])\n"
           "ret = dbus.ObjectPath(path)"});
}

void FakeSystemd::add_unit(const std::string& unit, const std::string& properties) {
  (void)bus_.gdbus({"call", "--dest", "org.freedesktop.systemd1", "--object-path",
                    "/org/freedesktop/systemd1", "--method", "org.freedesktop.DBus.Mock.AddObject",
                    unit_path(unit), "org.freedesktop.systemd1.Unit",
                    "{'Id': <'" + unit + "'>, " + properties + "}", "@a(ssss) []"});
}
