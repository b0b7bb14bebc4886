// The program's one log: every record at INFO or above becomes one line of host.log (see
// hostlog.h for where the sink goes). Any thread may log; a record is formatted whole and
// written with a single append, so lines from different threads never mix.
//
// Each module names its target once:
//   constexpr std::string_view kLog = "tessaline_pro::ui_watchdog";
//   hostlog::warn(kLog, "[5.169] ...", ...);
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/unicode_text.h"

namespace hostlog {

enum class Level { Trace, Debug, Info, Warn, Error };

// "2026-12-13T07:32:14.123456Z  INFO tessaline_pro::hostlog: message\n"; "<unknown time>" in
// place of the time when there is none.
std::string format_record(std::optional<std::chrono::system_clock::time_point> time, Level level,
                          std::string_view target, std::string_view message, bool colours = false);

// Where records go. Until a sink is installed, records are dropped.
void install_file_sink(int fd);
void install_stream_sink(int fd, bool colours);
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Debug, target, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Error, target, f, std::forward<A>(args)...);
}

// A list written in debug notation: ["a", "b \"c\""].
template <class Range>
std::string debug_list(const Range& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(item);
  }
  return out + "]";
}

}  // namespace hostlog
