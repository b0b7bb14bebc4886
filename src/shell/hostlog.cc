#include "shell/hostlog.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "config/identity.h"
#include "input/token_integrity.h"
#include "platform/clock.h"
#include "platform/data_dirs.h"
#include "platform/unique_fd.h"

namespace hostlog {
namespace fs = std::filesystem;

namespace {

constexpr int kLogFileMode = 0600;

UniqueFd open_log_file(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode));
}

// "module(mangled+0x1f) [0x...]" → "module(demangled+0x1f) [0x...]".
std::string demangle_frame(const char* raw) {
  std::string frame(raw);
  const auto open = frame.find('(');
  const auto plus = frame.find('+', open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return frame;
  const std::string mangled = frame.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !name) return frame;
  return frame.substr(0, open + 1) + name.get() + frame.substr(plus);
}

void install_panic_report(fs::path log_path) {
  PanicHandler previous = take_panic_hook();
  set_panic_hook([log_path = std::move(log_path), previous](const PanicInfo& info) {
    const std::string trace = capture_backtrace();
    if (UniqueFd fd = open_log_file(log_path)) {
      const std::string block = format_panic_block(info, now_ms(), trace);
      [[maybe_unused]] auto n = ::write(fd.get(), block.data(), block.size());
    }
    previous(info);
  });
}

}  // namespace

std::string capture_backtrace() {
  void* frames[128];
  const int n = ::backtrace(frames, 128);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += fmt::format("  {:>2}: {}\n", i, symbols ? demangle_frame(symbols.get()[i]) : "?");
  }
  return out;
}

std::string format_panic_block(const PanicInfo& info, std::uint64_t epoch_ms,
                               std::string_view backtrace) {
  std::string block = "\n========== PANIC ==========\n";
  block += fmt::format("quand : epoch_ms={}\n", epoch_ms);
  block += fmt::format("où    : {}\n", info.location.value_or("<inconnu>"));
  block += fmt::format("quoi  : {}\n", info.message.value_or("<payload non textuel>"));
  block += "backtrace :\n";
  block += backtrace;
  if (!backtrace.empty() && backtrace.back() != '\n') block += '\n';
  block += std::string(27, '=') + "\n";
  return block;
}

std::string_view integrity_label(std::uint32_t rid) {
  if (rid < 0x1000) return "Untrusted";
  if (rid < 0x2000) return "Low";
  if (rid < 0x3000) return "Medium";
  if (rid < 0x4000) return "High";
  return "System+";
}

std::vector<Line> integrity_lines(std::optional<std::uint32_t> rid,
                                  std::optional<std::uint32_t> linked_rid) {
  std::vector<Line> out;
  if (rid) {
    out.push_back({Level::Info, fmt::format("Intégrité du process : {} (rid=0x{:04X})",
                                            integrity_label(*rid), *rid)});
  } else {
    out.push_back({Level::Warn, "Niveau d'intégrité du process : illisible"});
  }
  const bool filtered_admin = rid && linked_rid && *linked_rid >= 0x3000 && *linked_rid > *rid;
  if (!rid) {
    out.push_back({Level::Warn,
                   "[L07] Niveau d'intégrité HOST illisible — impossible de vérifier la contrainte "
                   "UIPI d'injection."});
  } else if (*rid >= 0x3000) {
    out.push_back({Level::Info,
                   "[L07] Intégrité HOST = High — injection HID non bridée par UIPI (pilote les "
                   "fenêtres élevées, ex. installeurs)."});
  } else if (*rid >= 0x2000 && filtered_admin) {
    out.push_back(
        {Level::Warn,
         "[L07] ANOMALIE : HOST = Medium alors qu'un token lié élevé est disponible (compte admin) "
         "→ cette instance n'a PAS été lancée avec le token élevé (relance hors superviseur / "
         "ordre single-instance). L'injection HID sera bloquée par UIPI sous une fenêtre élevée ; "
         "l'instance qui garde le socket doit être la High lancée par le superviseur."});
  } else if (*rid >= 0x2000) {
    out.push_back(
        {Level::Warn,
         "[L07] HOST = Medium sans token lié élevé (compte non-admin) → intégrité irréductible ; "
         "l'injection HID sous une fenêtre d'intégrité supérieure sera bloquée par UIPI. Repli : "
         "router l'injection via tlp-secure-helper.exe (uiAccess)."});
  } else {
    out.push_back({Level::Warn,
                   "[L07] Intégrité HOST anormalement basse (Low/Untrusted) — injection HID "
                   "fortement bridée par UIPI."});
  }
  return out;
}

void init_host_log() {
  const fs::path dir = get_user_data_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path path = dir / "host.log";
  if (UniqueFd fd = open_log_file(path)) {
    // The sink lives as long as the process.
    install_file_sink(fd.release());
  } else {
    const char* no_color = std::getenv("NO_COLOR");
    install_stream_sink(STDOUT_FILENO, no_color == nullptr || no_color[0] == '\0');
  }
  install_panic_report(path);
  info(kLog, "Tessaline Pro HOST démarre — v{} pid={} log={}", config::kVersion, ::getpid(),
       path.string());
}

void log_process_integrity() {
  const ProcessToken own = open_own_token();
  const auto rid = read_token_integrity_rid(own);
  std::optional<std::uint32_t> linked_rid;
  if (auto linked = read_linked_token(own)) linked_rid = read_token_integrity_rid(*linked);
  for (const Line& line : integrity_lines(rid, linked_rid)) write(line.level, kLog, line.text);
}

}  // namespace hostlog
