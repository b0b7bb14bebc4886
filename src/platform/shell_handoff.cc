#include "platform/shell_handoff.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>

#include "platform/process_runner.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kBusTimeoutUs = 5'000'000;

bool has_extension(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0;
}

// ShowItems or ShowFolders of org.freedesktop.FileManager1 with one URI; false when the session
// bus or the service cannot be reached.
bool call_file_manager(const std::string& uri, bool is_file) {
  sd_bus* raw_bus = nullptr;
  if (sd_bus_open_user(&raw_bus) < 0) return false;
  std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> bus(raw_bus,
                                                                   &sd_bus_flush_close_unref);
  sd_bus_message* raw_call = nullptr;
  if (sd_bus_message_new_method_call(
          bus.get(), &raw_call, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1", is_file ? "ShowItems" : "ShowFolders") < 0) {
    return false;
  }
  std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> call(raw_call,
                                                                        &sd_bus_message_unref);
  if (sd_bus_message_append(call.get(), "ass", 1, uri.c_str(), "") < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call(bus.get(), call.get(), kBusTimeoutUs, &error, &reply);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return r >= 0;
}

}  // namespace

std::optional<std::string> ask_save_path(const SaveDialog& dialog) {
  const std::vector<std::string> argv = {
      "zenity",
      "--file-selection",
      "--save",
      "--confirm-overwrite",
      "--title=" + dialog.title,
      "--filename=" + dialog.initial_name,
      "--file-filter=" + dialog.filter_label + " | " + dialog.filter_pattern,
  };
  // The user may keep the dialog open for long; an hour bounds a forgotten one.
  auto out = run_program(argv, RunOptions{.time_limit = 3'600'000ms});
  if (!out || out->exit_code != 0) return std::nullopt;
  std::string path = out->out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (path.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return std::nullopt;
  if (!dialog.default_extension.empty() && !has_extension(path)) {
    path += "." + dialog.default_extension;
  }
  return path;
}

Result<void> run_shell_verb(const std::vector<std::string>& argv) {
  auto out = run_program(argv, RunOptions{.time_limit = 5'000ms, .max_output = 64 * 1024});
  if (!out) return fail("", kShellNoProgram);
  if (out->timed_out) return fail("", 0);
  if (out->exit_code != 0) return fail("", out->exit_code < 0 ? 0 : out->exit_code);
  return {};
}

std::string file_uri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

Result<void> show_in_file_manager(const std::string& path, bool is_file) {
  if (call_file_manager(file_uri(path), is_file)) return {};
  std::string folder = path;
  if (is_file) {
    const auto slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  }
  auto started = start_detached({"xdg-open", folder});
  if (!started) return std::unexpected(started.error());
  return {};
}
