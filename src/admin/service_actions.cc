#include "admin/service_actions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "admin/service_guards.h"
#include "admin/terminal_log.h"
#include "admin/unit_names.h"
#include "command/args.h"
#include "command/jit_grant.h"
#include "command/reply.h"
#include "platform/utf8.h"
#include "supervisor_pipe/supervisor_link.h"

namespace admin {
namespace {

constexpr std::string_view kInvalidName =
    "Nom de service invalide (caractères non autorisés ou longueur hors plage).";
constexpr std::size_t kStderrChars = 300;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// The protected names as the stop script compares them: lower case, blank-separated.
std::string protected_names_for_script() {
  std::string out;
  for (auto name : kProtectedWindowsServices) out += lower_ascii(name) + " ";
  for (auto name : kProtectedLinuxUnits) out += lower_ascii(name) + " ";
  out.pop_back();
  return out;
}

// Shared beginning: the unit, and `run` which stops the script with the TLP_SVC_ERR marker and
// systemctl's message (on one line) when a systemctl call fails.
std::string script_head(std::string_view name) {
  return fmt::format(
      "unit='{}.service'\n"
      "run() {{\n"
      "  if ! out=$(systemctl --no-ask-password \"$@\" 2>&1); then\n"
      "    printf 'TLP_SVC_ERR:%s\\n' \"$(printf '%s' \"$out\" | tr '\\n' ' ')\"\n"
      "    exit 0\n"
      "  fi\n"
      "}}\n",
      name);
}

// The unit display-manager.service stands for, as root sees it: stopping or restarting it ends
// the user's graphical session whatever it is called.
constexpr std::string_view kDisplayManager =
    "dm=$(systemctl show -p Id --value -- display-manager.service 2>/dev/null)\n";

// "-p A -p B ..." for systemctl show, the properties of every table in turn.
std::string show_options(const auto&... tables) {
  std::vector<std::string> options;
  (..., [&] {
    for (auto p : tables) options.push_back(fmt::format("-p {}", p));
  }());
  return fmt::format("{}", fmt::join(options, " "));
}

std::string power_state_refusal(std::string_view shown) {
  return fmt::format(
      "Service refusé : {} change l'état de la machine (arrêt, redémarrage, veille ou mode de "
      "secours) ; un redémarrage passe par sa propre demande.",
      shown);
}

std::string conflict_refusal(std::string_view shown) {
  return fmt::format(
      "Service refusé : {} est en conflit avec la session de l'utilisateur ; le démarrer "
      "arrêterait le gestionnaire d'affichage ou un service dont elle dépend.",
      shown);
}

// "a|b|..." for a case pattern: the units of `is_machine_state_unit`.
std::string machine_state_units() {
  std::vector<std::string> units(kMachineEndTargets.begin(), kMachineEndTargets.end());
  units.insert(units.end(), kRescueAndSleepTargets.begin(), kRescueAndSleepTargets.end());
  for (auto service : kPowerStateLinuxUnits) units.push_back(fmt::format("{}.service", service));
  return fmt::format("{}", fmt::join(units, "|"));
}

// The unit's emergency actions and the units its start starts, as root sees them: a unit that
// ends the machine (see `ends_the_machine`) is refused.
std::string machine_end_refusal(std::string_view name) {
  return fmt::format(
      "fin=$(systemctl show {} -- \"$unit\" 2>/dev/null |\n"
      "  while IFS='=' read -r k v; do\n"
      "    case \"$k\" in\n"
      "      *Action) [ -n \"$v\" ] && [ \"$v\" != none ] && echo \"$k\" ;;\n"
      "      *) for t in $v; do case \"$t\" in {}) echo \"$k\" ;; esac; done ;;\n"
      "    esac\n"
      "  done)\n"
      "if [ -n \"$fin\" ]; then\n"
      "  echo \"TLP_SVC_ERR:{}\"\n"
      "  exit 0\n"
      "fi\n",
      show_options(kEmergencyActionProperties, kStartingDependencies), machine_state_units(),
      power_state_refusal(name));
}

// The display manager in use with every unit whose stop or restart reaches it, as root sees
// them: " lightdm.service a.service b.target " in "dmunits" (empty without a display manager).
std::string display_manager_units() {
  return fmt::format(
      "dmunits=''\n"
      "if [ -n \"$dm\" ]; then\n"
      "  dmunits=\" $dm \" todo=$dm\n"
      "  while [ -n \"$todo\" ]; do\n"
      "    suite=''\n"
      "    for u in $todo; do\n"
      "      for d in $(systemctl show {} -- \"$u\" 2>/dev/null | sed 's/^[^=]*=//'); do\n"
      "        case \"$dmunits\" in *\" $d \"*) ;; *) dmunits=\"$dmunits$d \" suite=\"$suite $d\" "
      ";; esac\n"
      "      done\n"
      "    done\n"
      "    todo=$suite\n"
      "  done\n"
      "fi\n",
      show_options(kStopPropagatingDependencies));
}

// `text` as the script's error when the unit is one of "dmunits", or when its stop or restart
// stops one of the session's units (see `session_listed`).
std::string display_manager_refusal(std::string_view text) {
  return fmt::format(
      "case \"$dmunits\" in *\" $unit \"*)\n"
      "  echo \"TLP_SVC_ERR:{0}\"\n"
      "  exit 0 ;;\n"
      "esac\n"
      "if [ -n \"$(session_listed -p {1})\" ]; then\n"
      "  echo \"TLP_SVC_ERR:{0}\"\n"
      "  exit 0\n"
      "fi\n",
      text, kPropagatesStopTo);
}

// `session_listed -p P ...`: the units that the unit's properties P list and whose stop ends the
// user's session: one of "dmunits", a unit of kSessionLinuxUnits or an own service.
std::string session_listed() {
  std::vector<std::string> session;
  for (auto unit : kSessionLinuxUnits) session.push_back(lower_ascii(unit));
  return fmt::format(
      "session_listed() {{\n"
      "  systemctl show \"$@\" -- \"$unit\" 2>/dev/null | sed 's/^[^=]*=//' | tr ' ' '\\n' |\n"
      "    while read -r d; do\n"
      "      [ -n \"$d\" ] || continue\n"
      "      n=$(printf '%s' \"${{d%.service}}\" | tr 'A-Z' 'a-z')\n"
      "      case \"$n\" in tessalinepro*) echo \"$d\"; continue ;; esac\n"
      "      case ' {} ' in *\" $n \"*) echo \"$d\"; continue ;; esac\n"
      "      case \"$dmunits\" in *\" $d \"*) echo \"$d\" ;; esac\n"
      "    done\n"
      "}}\n",
      fmt::join(session, " "));
}

// The unit's start stops the display manager or what it needs (a conflict either side lists) or
// another unit of the session: refused.
std::string conflict_check(std::string_view name) {
  return fmt::format(
      "conflit=$(session_listed {0})\n"
      "for u in $dmunits; do\n"
      "  case \" $(systemctl show {0} -- \"$u\" 2>/dev/null | sed 's/^[^=]*=//' | tr '\\n' ' ') "
      "\" in\n"
      "    *\" $unit \"*) conflit=\"$conflit $u\" ;;\n"
      "  esac\n"
      "done\n"
      "if [ -n \"$conflit\" ]; then\n"
      "  echo \"TLP_SVC_ERR:{1}\"\n"
      "  exit 0\n"
      "fi\n",
      show_options(kConflictDependencies), conflict_refusal(name));
}

// An alias resolves to another unit: the technician must name the unit itself, the one the
// host's guards looked at.
constexpr std::string_view kAliasRefusal =
    "id=$(systemctl show -p Id --value -- \"$unit\" 2>/dev/null)\n"
    "if [ -n \"$id\" ] && [ \"$id\" != \"$unit\" ]; then\n"
    "  echo \"TLP_SVC_ERR:Nom d'affichage refusé : utilisez le nom du service (${id%.service}).\"\n"
    "  exit 0\n"
    "fi\n";

// The guards' view of a name: the given one and the unit's own, which differ for an alias, what
// the unit does, the display managers in use on this machine with the units they need, each
// guarded as a display manager is, and the units whose start stops one of these.
struct UnitNames {
  std::string given;
  std::string real;
  std::optional<UnitFacts> facts;
  std::vector<std::string> session_units;
  std::vector<std::string> session_conflicts;
  // A unit whose stop or restart ends the user's session.
  bool ends_session(std::string_view name) const {
    return is_restart_locked(name) ||
           std::ranges::any_of(session_units, [name](const std::string& dm) {
             return is_restart_locked(name, dm);
           });
  }
  // One of the unit's `properties` lists a unit whose stop ends the user's session.
  bool lists_session_unit(const auto& properties) const {
    return facts && std::ranges::any_of(properties, [this](std::string_view property) {
             const auto it = facts->dependencies.find(property);
             return it != facts->dependencies.end() &&
                    std::ranges::any_of(it->second,
                                        [this](const std::string& u) { return ends_session(u); });
           });
  }
  bool propagates_stop_to_session() const {
    return lists_session_unit(std::array{kPropagatesStopTo});
  }
  bool protected_() const {
    return is_protected_service(given) || is_protected_service(real) ||
           std::ranges::any_of(session_units,
                               [this](const std::string& dm) {
                                 return is_protected_service(given, dm) ||
                                        is_protected_service(real, dm);
                               }) ||
           propagates_stop_to_session();
  }
  bool restart_locked() const {
    return ends_session(given) || ends_session(real) || propagates_stop_to_session();
  }
  // Its start stops the display manager, a unit it needs or another unit of the session.
  bool conflicts_with_session() const {
    const auto listed = [this](const std::string& u) { return u == given || u == real; };
    return lists_session_unit(kConflictDependencies) ||
           std::ranges::any_of(session_conflicts, listed);
  }
  bool ends_machine() const { return facts && ends_the_machine(*facts); }
  bool own() const { return is_own_service(given) || is_own_service(real); }
  bool power_state() const {
    return ends_machine() || is_power_state_unit(given) || is_power_state_unit(real);
  }
  // "syslog (rsyslog)" for an alias.
  std::string shown() const {
    const bool same = real == given || given == real + ".service";
    return same ? given : fmt::format("{} ({})", given, real);
  }
};

// Without an answer of the service manager the given name is guarded alone; the scripts then
// refuse an alias, a unit that ends the machine, the display manager display-manager.service
// names with what it needs, and what stops them by a conflict or a propagated stop, before any
// change, as root. The display manager in use is also the one that started our session, whatever
// the alias says.
UnitNames unit_names(std::string_view name) {
  auto unit = guarded_unit(name);
  UnitNames out{std::string(name),
                unit.real.value_or(std::string(name)),
                std::move(unit.facts),
                {},
                std::move(unit.display_manager_conflicts)};
  for (auto& dm : {unit.display_manager, unit.session_display_manager}) {
    if (dm) out.session_units.push_back(*dm);
  }
  for (auto& needed : unit.display_manager_needs) out.session_units.push_back(std::move(needed));
  return out;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::u32string chars = decode_utf8_lossy(text);
  if (chars.size() > count) chars.resize(count);
  return encode_utf8(chars);
}

std::string trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto start = s.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return std::string(s.substr(start, s.find_last_not_of(kBlanks) - start + 1));
}

std::optional<std::uint8_t> mode_index(std::string_view startup) {
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (start_mode_word(i) == startup) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string service_action_script(std::string_view name, std::string_view action) {
  std::string s = script_head(name);
  s += kAliasRefusal;
  s += machine_end_refusal(name);
  s += "dependants() {\n"
       "  systemctl list-dependencies --reverse --plain --no-legend --no-pager -- \"$unit\" "
       "2>/dev/null |\n"
       "    while read -r d _; do\n"
       "      [ \"$d\" = \"$unit\" ] && continue\n"
       "      systemctl is-active --quiet -- \"$d\" && echo \"$d\"\n"
       "    done\n"
       "}\n";
  s += kDisplayManager;
  s += display_manager_units();
  s += session_listed();
  if (action == "start") {
    s += conflict_check(name);
    s += "run start -- \"$unit\"\n";
  } else if (action == "stop") {
    s += fmt::format(
        "{}"
        "prot='{} '\"${{dm%.service}}\"\n"
        "bloque=''\n"
        "for d in $(dependants); do\n"
        "  n=$(printf '%s' \"${{d%.service}}\" | tr 'A-Z' 'a-z')\n"
        "  hit=''\n"
        "  case \"$n\" in tessalinepro*) hit=1 ;; esac\n"
        "  for p in $prot; do [ \"$n\" = \"$p\" ] && hit=1; done\n"
        "  [ -n \"$hit\" ] && bloque=\"${{bloque:+$bloque, }}${{d%.service}}\"\n"
        "done\n"
        "if [ -n \"$bloque\" ]; then\n"
        "  echo \"TLP_SVC_ERR:Service protégé dépendant : $bloque s'arrêterait aussi.\"\n"
        "  exit 0\n"
        "fi\n"
        "run stop -- \"$unit\"\n",
        display_manager_refusal(
            fmt::format("Service protégé : {} ne s'arrête pas à distance.", name)),
        protected_names_for_script());
  } else {
    // The dependants that ran are started again afterwards, last-found first.
    s += display_manager_refusal(fmt::format(
        "Service protégé : {} ne redémarre pas à distance (la session de l'utilisateur se "
        "fermerait).",
        name));
    s += conflict_check(name);
    s += "avant=''\n"
         "for d in $(dependants); do avant=\"$d $avant\"; done\n"
         "run restart -- \"$unit\"\n"
         "for d in $avant; do\n"
         "  systemctl is-active --quiet -- \"$d\" ||\n"
         "    systemctl --no-ask-password start -- \"$d\" >/dev/null 2>&1 || true\n"
         "done\n";
  }
  s += "echo ok\n";
  return s;
}

std::string start_mode_script(std::string_view name, std::string_view startup) {
  std::string s = script_head(name);
  s += kAliasRefusal;
  s += machine_end_refusal(name);
  s += "if [ \"$(systemctl show -p LoadState --value -- \"$unit\" 2>/dev/null)\" = not-found ]; "
       "then\n"
       "  echo TLP_SVC_NOTFOUND\n"
       "  exit 0\n"
       "fi\n"
       "state=$(systemctl is-enabled -- \"$unit\" 2>/dev/null)\n"
       "case \"$state\" in\n"
       "  enabled) old=Auto ;;\n"
       "  disabled) old=Manual ;;\n"
       "  masked) old=Disabled ;;\n"
       "  *) old=$state ;;\n"
       "esac\n";
  // The display manager in use and what it needs, as root resolves them: disabled or masked they
  // would leave the machine without a graphical login. Like the host's guard, every start type is
  // refused.
  s += kDisplayManager;
  s += display_manager_units();
  s += session_listed();
  s += display_manager_refusal(fmt::format(
      "Service protégé : le type de démarrage de {} ne se modifie pas à distance.", name));
  if (startup == "automatic") {
    s += "run unmask -- \"$unit\"\nrun enable -- \"$unit\"\n";
  } else if (startup == "manual") {
    s += "run unmask -- \"$unit\"\nrun disable -- \"$unit\"\n";
  } else {
    s += "run disable -- \"$unit\"\nrun mask -- \"$unit\"\n";
  }
  s += "echo \"TLP_SVC_RC:0:$old\"\n";
  return s;
}

Result<void> read_action_outcome(const supervisor_pipe::ScriptOutcome& outcome,
                                 std::string_view name, std::string_view action) {
  if (outcome.exit != 0) {
    const std::string err = trim(outcome.err);
    if (err.empty() || err.starts_with("#< CLIXML")) {
      return fail(
          fmt::format("Échec de l'action '{}' sur '{}' (exit {}).", action, name, outcome.exit));
    }
    return fail(first_chars(err, kStderrChars));
  }
  return parse_service_action_output(outcome.out, name);
}

Result<ServiceStartupChange> read_start_mode_outcome(const supervisor_pipe::ScriptOutcome& outcome,
                                                     std::string_view name, std::uint8_t mode) {
  if (outcome.exit != 0) {
    const std::string err = trim(outcome.err);
    if (err.empty()) {
      return fail(
          fmt::format("Échec de la modification du service {} (exit {}).", name, outcome.exit));
    }
    return fail(first_chars(err, kStderrChars));
  }
  return parse_start_mode_output(outcome.out, name, mode);
}

Result<void> service_action(const supervisor_pipe::SupervisorLink& link,
                            const command::JitGrantTable& grant, std::string_view name,
                            std::string_view action, std::string_view viewer_id) {
  if (!is_valid_service_name(name)) return fail(std::string(kInvalidName));
  if (action != "start" && action != "stop" && action != "restart") {
    return fail(fmt::format("Action inconnue : '{}'. Valeurs : start | stop | restart.", action));
  }
  const std::string viewer = sanitize_log_field(viewer_id);
  const UnitNames unit = unit_names(name);
  const bool refused_power = unit.power_state();
  const bool refused_stop = action == "stop" && unit.protected_();
  const bool refused_restart = action == "restart" && unit.restart_locked();
  const bool refused_conflict = action != "stop" && unit.conflicts_with_session();
  if (refused_power || refused_stop || refused_restart || refused_conflict) {
    append_terminal_log_line(fmt::format("procmgr: svc name={} action={} refus=protege viewer={}",
                                         sanitize_log_field(name), sanitize_log_field(action),
                                         viewer));
    if (refused_power) return fail(power_state_refusal(unit.shown()));
    if (refused_stop) {
      return fail(fmt::format("Service protégé : {} ne s'arrête pas à distance.", unit.shown()));
    }
    if (!refused_restart) return fail(conflict_refusal(unit.shown()));
    if (unit.own()) {
      return fail(
          fmt::format("Service Velmora : redémarrer {} couperait la session.", unit.shown()));
    }
    return fail(fmt::format(
        "Service protégé : {} ne redémarre pas à distance (la session de l'utilisateur se "
        "fermerait).",
        unit.shown()));
  }
  if (auto refusal = grant.refusal("action sur les services suspendue")) {
    return fail(std::move(*refusal));
  }
  auto reply = supervisor_pipe::send_run_script_request(link, viewer, kServiceShell,
                                                        service_action_script(name, action),
                                                        supervisor_pipe::trailer_from_grant(grant));
  if (!reply) return std::unexpected(reply.error());
  if (auto r = read_action_outcome(supervisor_pipe::to_outcome(std::move(*reply)), name, action);
      !r) {
    return r;
  }
  append_terminal_log_line(fmt::format("procmgr: svc name={} action={} viewer={}",
                                       sanitize_log_field(name), sanitize_log_field(action),
                                       viewer));
  return {};
}

Result<ServiceStartupChange> service_startup(const supervisor_pipe::SupervisorLink& link,
                                             const command::JitGrantTable& grant,
                                             std::string_view name, std::string_view startup,
                                             std::string_view viewer_id) {
  if (!is_valid_service_name(name)) return fail(std::string(kInvalidName));
  const auto mode = mode_index(startup);
  if (!mode) {
    return fail(
        fmt::format("Type de démarrage inconnu : '{}'. Valeurs : automatic | manual | disabled.",
                    sanitize_log_field(startup)));
  }
  const std::string viewer = sanitize_log_field(viewer_id);
  const UnitNames unit = unit_names(name);
  if (unit.protected_() || unit.power_state()) {
    append_terminal_log_line(
        format_startup_log_line(name, startup, std::nullopt, "refus=protege", viewer));
    if (unit.power_state()) return fail(power_state_refusal(unit.shown()));
    return fail(
        fmt::format("Service protégé : le type de démarrage de {} ne se modifie pas à distance.",
                    unit.shown()));
  }
  if (auto refusal = grant.refusal("modification des services suspendue")) {
    return fail(std::move(*refusal));
  }
  auto reply = supervisor_pipe::send_run_script_request(link, viewer, kServiceShell,
                                                        start_mode_script(name, startup),
                                                        supervisor_pipe::trailer_from_grant(grant));
  if (!reply) return std::unexpected(reply.error());
  auto change =
      read_start_mode_outcome(supervisor_pipe::to_outcome(std::move(*reply)), name, *mode);
  if (!change) return change;
  append_terminal_log_line(format_startup_log_line(
      name, startup,
      change->previous ? std::optional<std::string_view>(*change->previous) : std::nullopt, "ok",
      viewer));
  return change;
}

void pm_service_action(framework::Invocation inv) {
  command::Args args(inv);
  auto name = args.required<std::string>("name");
  if (!name) return;
  auto action = args.required<std::string>("action");
  if (!action) return;
  auto viewer_id = args.required<std::string>("viewerId");
  if (!viewer_id) return;
  const auto* link = supervisor_pipe::supervisor_link(inv);
  if (link == nullptr) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  command::reply(inv, service_action(*link, *grant, *name, *action, *viewer_id));
}

void pm_service_startup(framework::Invocation inv) {
  command::Args args(inv);
  auto name = args.required<std::string>("name");
  if (!name) return;
  auto startup = args.required<std::string>("startup");
  if (!startup) return;
  auto viewer_id = args.required<std::string>("viewerId");
  if (!viewer_id) return;
  const auto* link = supervisor_pipe::supervisor_link(inv);
  if (link == nullptr) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  command::reply(inv, service_startup(*link, *grant, *name, *startup, *viewer_id));
}

}  // namespace admin
