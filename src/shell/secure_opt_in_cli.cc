#include "shell/secure_opt_in_cli.h"

#include <cstdlib>
#include <variant>

#include "platform/data_dirs.h"
#include "supervisor/secure_opt_in.h"

namespace shell {

using namespace supervisor;

int secure_opt_in_cli_exit_code(std::span<const std::string> args) {
  if (args.size() != 3 || args[1] != "disable") return 2;
  const auto kind = parse_opt_in_kind(args[2]);
  if (!kind) return 2;

  std::string outcome;
  int code = 0;
  if (!is_process_elevated()) {
    outcome = "refus=non-eleve";
    code = 5;
  } else {
    const RemoveOutcome r = remove_opt_in_marker(get_machine_data_dir(), *kind);
    if (std::holds_alternative<Removed>(r)) {
      outcome = "ok";
    } else if (std::holds_alternative<Absent>(r)) {
      outcome = "noop";
    } else {
      outcome = "refus=" + std::get<RemoveError>(r).text;
      code = 3;
    }
  }
  append_opt_in_audit_line(format_opt_in_audit(*kind, outcome, "elevated"));
  return code;
}

void run_secure_opt_in_cli(std::span<const std::string> args) {
  std::exit(secure_opt_in_cli_exit_code(args));
}

}  // namespace shell
