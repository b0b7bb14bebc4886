#include "admin/report_runner.h"

#include "platform/process_runner.h"
#include "platform/unicode_text.h"

namespace admin {
namespace {

// The queries read the labels and messages of tools (lscpu, ip, dpkg-query...): those are
// translated in the user's locale, so every child runs in the C locale, with UTF-8 kept for the
// names it reads.
const std::vector<std::string> kQueryLocale = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "LANGUAGE="};

}  // namespace

std::optional<std::string> run_report_powershell(std::string_view query,
                                                 std::chrono::milliseconds limit) {
  RunOptions options;
  options.time_limit = limit;
  options.environment = kQueryLocale;
  auto run = run_program({"/bin/sh", "-c", std::string(query)}, options);
  if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
  // Output cut at the runner's bound would not be the whole answer.
  if (run->out.size() >= options.max_output || !is_valid_utf8(run->out)) return std::nullopt;
  std::string text = trim_unicode_whitespace(run->out);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace admin
