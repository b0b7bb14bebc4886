#include "platform/log.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

namespace hostlog {
namespace {

// Installed once at start-up, before other threads exist; read without a lock afterwards.
std::atomic<int> g_fd{-1};
std::atomic<bool> g_colours{false};

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return "?????";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  return "";
}

std::string format_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(us / 1'000'000);
  auto frac = us % 1'000'000;
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  std::tm tm{};
  if (gmtime_r(&secs, &tm) == nullptr) return "<unknown time>";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

}  // namespace

std::string format_record(std::optional<std::chrono::system_clock::time_point> time, Level level,
                          std::string_view target, std::string_view message, bool colours) {
  const std::string when = time ? format_time(*time) : "<unknown time>";
  // Messages carry texts of pages and servers: a line feed or a NUL byte in one must never make
  // or cut a line of the log.
  const std::string text = escape_control_characters(message);
  if (colours) {
    return fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}\n", when,
                       level_colour(level), level_text(level), target, text);
  }
  return fmt::format("{} {} {}: {}\n", when, level_text(level), target, text);
}

void install_file_sink(int fd) {
  g_colours = false;
  g_fd = fd;
}

void install_stream_sink(int fd, bool colours) {
  g_colours = colours;
  g_fd = fd;
}

bool enabled(Level level) {
  return level >= Level::Info && g_fd.load() >= 0;
}

void write(Level level, std::string_view target, std::string_view message) {
  const int fd = g_fd.load();
  if (fd < 0 || level < Level::Info) return;
  const std::string line =
      format_record(std::chrono::system_clock::now(), level, target, message, g_colours.load());
  // One write per record on an O_APPEND descriptor: lines of different threads never mix.
  // A failed or short write is dropped; logging never stops the program.
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
}

}  // namespace hostlog
