#include "admin/report_runner.h"

#include "platform/process_runner.h"
#include "platform/unicode_text.h"

namespace admin {

std::optional<std::string> run_report_powershell(std::string_view query,
                                                 std::chrono::milliseconds limit) {
  RunOptions options;
  options.time_limit = limit;
  auto run = run_program({"/bin/sh", "-c", std::string(query)}, options);
  if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
  // Output cut at the runner's bound would not be the whole answer.
  if (run->out.size() >= options.max_output || !is_valid_utf8(run->out)) return std::nullopt;
  std::string text = trim_unicode_whitespace(run->out);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace admin
