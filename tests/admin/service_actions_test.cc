#include "admin/service_actions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "command/jit_grant.h"
#include "platform/process_runner.h"
#include "platform/testing/fake_clock.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/testing/fake_pipe.h"
#include "supervisor_pipe/testing/frame_bytes.h"
#include "support/fake_systemd.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace admin {
namespace {

// A state folder for the stand-in systemctl of tests/support/bin.
class Units {
 public:
  void unit(const std::string& name, const std::string& active, const std::string& enabled) {
    write_file(dir_ / (name + ".service.active"), active + "\n");
    write_file(dir_ / (name + ".service.enabled"), enabled + "\n");
  }
  void set(const std::string& unit, const std::string& property, const std::string& value) {
    write_file(dir_ / (unit + "." + property), value);
  }
  std::string get(const std::string& unit, const std::string& property) const {
    auto text = read_file(dir_ / (unit + "." + property));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Runs `script` with /bin/sh, the stand-in first on PATH. Each of the stand-in's calls is a
  // shell script of its own, which a loaded machine makes slow: a script's limit is generous.
  supervisor_pipe::ScriptOutcome run(const std::string& script) const {
    auto r =
        run_program({"env", "PATH=" TLP_FAKE_SYSTEMCTL_DIR ":" + std::string(std::getenv("PATH")),
                     "FAKE_SYSTEMCTL_STATE=" + dir_.path().string(), "/bin/sh", "-c", script},
                    {.time_limit = std::chrono::minutes(2)});
    if (!r) return {-1, "", r.error().text};
    return {r->exit_code, r->out, r->err};
  }

 private:
  TempDir dir_;
};

std::string stop_refusal(const std::string& n) {
  return "Service protégé : " + n + " ne s'arrête pas à distance.";
}
std::string restart_refusal(const std::string& n) {
  return "Service protégé : " + n +
         " ne redémarre pas à distance (la session de l'utilisateur se fermerait).";
}
std::string startup_refusal(const std::string& n) {
  return "Service protégé : le type de démarrage de " + n + " ne se modifie pas à distance.";
}
std::string conflict_refusal(const std::string& n) {
  return "Service refusé : " + n +
         " est en conflit avec la session de l'utilisateur ; le démarrer arrêterait le "
         "gestionnaire d'affichage ou un service dont elle dépend.";
}
// The units of the display-manager tests, named alike in the host's and in root's, by how they
// reach the display manager in use: their start stops it (or what it needs, or another unit of the
// session) by a conflict, their stop propagates to it, or neither.
enum Reach { kConflict, kPropagatedStop, kNeither };
struct ReachCase {
  const char* name;
  Reach reach;
};
constexpr ReachCase kReachCases[] = {
    {"plymouth-quit", kConflict},  {"seat-rival", kConflict},       {"dm-rival", kConflict},
    {"logind-rival", kConflict},   {"host-rival", kConflict},       {"other-rival", kNeither},
    {"stops-dm", kPropagatedStop}, {"stops-seat", kPropagatedStop}, {"stops-bus", kPropagatedStop},
    {"from", kPropagatedStop},     {"stops-other", kNeither},
};

std::string power_refusal(const std::string& n) {
  return "Service refusé : " + n +
         " change l'état de la machine (arrêt, redémarrage, veille ou mode de secours) ; un "
         "redémarrage passe par sa propre demande.";
}

TEST(ServiceScripts, ActionsOverSystemctl) {
  Units u;
  u.unit("demo", "active", "enabled");
  u.unit("ssh", "active", "enabled");
  u.unit("front", "active", "enabled");
  u.unit("side", "active", "enabled");
  u.unit("idle", "inactive", "enabled");
  u.set("demo.service", "rdeps", "ssh.service\nfront.service\n");

  // A protected dependant that runs blocks the stop.
  auto out = u.run(service_action_script("demo", "stop"));
  EXPECT_EQ(out.out, "TLP_SVC_ERR:Service protégé dépendant : ssh s'arrêterait aussi.\n");
  EXPECT_EQ(u.get("demo.service", "active"), "active");
  EXPECT_FALSE(read_action_outcome(out, "demo", "stop"));

  // Once it is stopped, the stop goes through.
  u.set("ssh.service", "active", "inactive\n");
  out = u.run(service_action_script("demo", "stop"));
  EXPECT_EQ(out.out, "ok\n");
  EXPECT_EQ(u.get("demo.service", "active"), "inactive");

  // A restart starts again the dependants that ran (the stand-in stops them, as BindsTo does).
  u.set("demo.service", "rdeps", "front.service\nside.service\nidle.service\n");
  out = u.run(service_action_script("demo", "restart"));
  EXPECT_EQ(out.out, "ok\n");
  EXPECT_TRUE(read_action_outcome(out, "demo", "restart"));
  EXPECT_EQ(u.get("demo.service", "active"), "active");
  EXPECT_EQ(u.get("front.service", "active"), "active");
  EXPECT_EQ(u.get("side.service", "active"), "active");
  EXPECT_EQ(u.get("idle.service", "active"), "inactive");

  // An alias names another unit.
  u.set("sshd.service", "id", "ssh.service\n");
  u.set("sshd.service", "active", "active\n");
  out = u.run(service_action_script("sshd", "start"));
  EXPECT_EQ(read_action_outcome(out, "sshd", "start").error().text,
            "Nom d'affichage refusé : utilisez le nom du service (ssh).");

  // The display manager in use, as root resolves it, is neither stopped nor restarted, and
  // blocks the stop of a unit it depends on.
  u.unit("lxdm", "active", "enabled");
  u.set("display-manager.service", "id", "lxdm.service\n");
  for (const char* action : {"stop", "restart"}) {
    SCOPED_TRACE(action);
    out = u.run(service_action_script("lxdm", action));
    EXPECT_TRUE(out.out.starts_with("TLP_SVC_ERR:Service protégé : lxdm ne ")) << out.out;
  }
  EXPECT_EQ(u.get("lxdm.service", "active"), "active");
  u.set("demo.service", "rdeps", "lxdm.service\n");
  out = u.run(service_action_script("demo", "stop"));
  EXPECT_EQ(out.out, "TLP_SVC_ERR:Service protégé dépendant : lxdm s'arrêterait aussi.\n");
  u.set("demo.service", "rdeps", "");

  // systemctl's own message, on one line.
  u.set("demo.service", "fail", "Job for demo.service failed.\nSee the journal.\n");
  out = u.run(service_action_script("demo", "start"));
  EXPECT_EQ(read_action_outcome(out, "demo", "start").error().text,
            "Job for demo.service failed. See the journal.");
}

TEST(ServiceScripts, StartModesOverSystemctl) {
  struct Case {
    const char* before;
    const char* startup;
    const char* after;
    std::optional<std::string> previous;
  };
  const Case kCases[] = {
      {"enabled", "manual", "disabled", "automatic"},
      {"disabled", "automatic", "enabled", "manual"},
      {"masked", "automatic", "enabled", "disabled"},
      {"enabled", "disabled", "masked", "automatic"},
      {"static", "disabled", "masked", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.before) + " to " + c.startup);
    Units u;
    u.unit("demo", "active", c.before);
    const std::uint8_t mode = std::string_view(c.startup) == "automatic" ? 0
                              : std::string_view(c.startup) == "manual"  ? 1
                                                                         : 2;
    const auto out = u.run(start_mode_script("demo", c.startup));
    const auto change = read_start_mode_outcome(out, "demo", mode);
    ASSERT_TRUE(change.has_value()) << change.error().text << " / " << out.out;
    EXPECT_EQ(*change, (ServiceStartupChange{c.previous, c.startup}));
    EXPECT_EQ(u.get("demo.service", "enabled"), c.after);
  }
  Units u;
  EXPECT_EQ(
      read_start_mode_outcome(u.run(start_mode_script("gone", "manual")), "gone", 1).error().text,
      "Service introuvable : gone.");
  // An alias names another unit: nothing changes, as root, on a unit the host did not check.
  u.unit("demo", "active", "enabled");
  u.set("web.service", "id", "demo.service\n");
  u.set("web.service", "active", "active\n");
  u.set("web.service", "enabled", "alias\n");
  for (const char* startup : {"automatic", "manual", "disabled"}) {
    EXPECT_EQ(
        read_start_mode_outcome(u.run(start_mode_script("web", startup)), "web", 1).error().text,
        "Nom d'affichage refusé : utilisez le nom du service (demo).");
  }
  EXPECT_EQ(u.get("demo.service", "enabled"), "enabled");
  EXPECT_EQ(u.get("web.service", "enabled"), "alias");
  // The display manager in use, as root resolves it, keeps its start type whatever the host knew.
  u.unit("lxdm", "active", "enabled");
  u.set("display-manager.service", "id", "lxdm.service\n");
  for (const char* startup : {"automatic", "manual", "disabled"}) {
    SCOPED_TRACE(startup);
    EXPECT_EQ(
        read_start_mode_outcome(u.run(start_mode_script("lxdm", startup)), "lxdm", 2).error().text,
        "Service protégé : le type de démarrage de lxdm ne se modifie pas à distance.");
  }
  EXPECT_EQ(u.get("lxdm.service", "enabled"), "enabled");
  u.set("demo.service", "fail", "Access denied\n");
  EXPECT_EQ(
      read_start_mode_outcome(u.run(start_mode_script("demo", "manual")), "demo", 1).error().text,
      "Access denied");
}

// As root, the scripts refuse what the host could not ask the manager about: a unit that ends the
// machine, for every action and start type, and a unit the display manager in use needs, for a
// stop, a restart and a start type.
TEST(ServiceScripts, RootRefusesWhatEndsTheMachineOrTheSession) {
  Units u;
  u.unit("offline", "inactive", "enabled");
  u.set("offline.service", "show", "SuccessAction=none\nFailureAction=reboot\n");
  u.unit("final", "inactive", "static");
  u.set("final.service", "show", "Requires=umount.target shutdown.target\nWants=\n");
  // The rescue and emergency shells, sleep and power-off, by a failure, a requirement or a wish.
  u.unit("rescuer", "inactive", "enabled");
  u.set("rescuer.service", "show", "OnFailure=rescue.target\nConflicts=emergency.target\n");
  u.unit("panic", "inactive", "enabled");
  u.set("panic.service", "show", "OnFailure=emergency.target\n");
  u.unit("sleeper", "inactive", "enabled");
  u.set("sleeper.service", "show", "Requires=basic.target systemd-suspend.service\n");
  u.unit("dozer", "inactive", "enabled");
  u.set("dozer.service", "show", "Wants=hybrid-sleep.target\n");
  u.unit("stopper", "inactive", "enabled");
  u.set("stopper.service", "show", "Wants=systemd-poweroff.service\n");
  u.unit("plain", "inactive", "disabled");
  u.set("plain.service", "show",
        "SuccessAction=none\nFailureAction=\nRequires=basic.target\nWants=\n");
  for (const char* name : {"offline", "final", "rescuer", "panic", "sleeper", "dozer", "stopper"}) {
    for (const char* action : {"start", "stop", "restart"}) {
      SCOPED_TRACE(std::string(name) + " " + action);
      EXPECT_EQ(read_action_outcome(u.run(service_action_script(name, action)), name, action)
                    .error()
                    .text,
                power_refusal(name));
    }
    for (const char* startup : {"automatic", "manual", "disabled"}) {
      SCOPED_TRACE(std::string(name) + " " + startup);
      EXPECT_EQ(
          read_start_mode_outcome(u.run(start_mode_script(name, startup)), name, 1).error().text,
          power_refusal(name));
    }
  }
  for (const char* name : {"offline", "rescuer", "panic", "sleeper", "dozer", "stopper"}) {
    EXPECT_EQ(u.get(std::string(name) + ".service", "active"), "inactive") << name;
    EXPECT_EQ(u.get(std::string(name) + ".service", "enabled"), "enabled") << name;
  }
  EXPECT_EQ(u.get("final.service", "enabled"), "static");
  EXPECT_TRUE(
      read_action_outcome(u.run(service_action_script("plain", "start")), "plain", "start"));
  EXPECT_EQ(u.get("plain.service", "active"), "active");

  // The display manager needs "seat" (Requires) and, through it, "deep" (PartOf); "side" it only
  // wants.
  u.unit("lxdm", "active", "enabled");
  u.set("display-manager.service", "id", "lxdm.service\n");
  u.set("lxdm.service", "show", "Requires=seat.service basic.target\nBindsTo=\n");
  u.set("seat.service", "show", "PartOf=deep.service\n");
  u.set("deep.service", "show", "Requires=seat.service\n");
  for (const char* name : {"seat", "deep", "side"}) {
    u.unit(name, "active", "enabled");
  }
  for (const char* name : {"seat", "deep"}) {
    SCOPED_TRACE(name);
    const std::string n = name;
    EXPECT_EQ(read_action_outcome(u.run(service_action_script(n, "stop")), n, "stop").error().text,
              stop_refusal(n));
    EXPECT_EQ(
        read_action_outcome(u.run(service_action_script(n, "restart")), n, "restart").error().text,
        restart_refusal(n));
    EXPECT_EQ(read_start_mode_outcome(u.run(start_mode_script(n, "disabled")), n, 2).error().text,
              startup_refusal(n));
    EXPECT_EQ(u.get(n + ".service", "active"), "active");
    EXPECT_EQ(u.get(n + ".service", "enabled"), "enabled");
  }
  EXPECT_TRUE(read_action_outcome(u.run(service_action_script("side", "stop")), "side", "stop"));
  EXPECT_EQ(u.get("side.service", "active"), "inactive");
}

// As root, the scripts refuse to start or restart a unit whose start stops the display manager in
// use, what it needs or another unit of the session by a conflict, listed on either side; and a
// stop, restart or start type of a unit whose stop propagates to one of them.
TEST(ServiceScripts, RootRefusesWhatStopsTheDisplayManager) {
  Units u;
  u.unit("lxdm", "active", "enabled");
  u.set("display-manager.service", "id", "lxdm.service\n");
  u.set("lxdm.service", "show",
        "Requires=seat.service\nConflicts=plymouth-quit.service shutdown.target\n"
        "StopPropagatedFrom=from.service\n");
  u.set("seat.service", "show", "ConflictedBy=seat-rival.service\n");
  u.set("dm-rival.service", "show", "Conflicts=lxdm.service\n");
  u.set("logind-rival.service", "show", "ConflictedBy=systemd-logind.service\n");
  u.set("host-rival.service", "show", "Conflicts=TessalineProHost.service\n");
  u.set("other-rival.service", "show", "Conflicts=cups.service\n");
  u.set("stops-dm.service", "show", "PropagatesStopTo=lxdm.service\n");
  u.set("stops-seat.service", "show", "PropagatesStopTo=cups.service seat.service\n");
  u.set("stops-bus.service", "show", "PropagatesStopTo=dbus.service\n");
  u.set("stops-other.service", "show", "PropagatesStopTo=cups.service\nConflicts=cups.service\n");
  const std::string kOk = "";
  for (const auto& c : kReachCases) {
    SCOPED_TRACE(c.name);
    const std::string n = c.name;
    const auto error = [&](const std::string& action) {
      u.unit(n, "active", "enabled");
      const auto r = read_action_outcome(u.run(service_action_script(n, action)), n, action);
      return r ? kOk : r.error().text;
    };
    u.unit(n, "inactive", "enabled");
    const auto r = read_action_outcome(u.run(service_action_script(n, "start")), n, "start");
    EXPECT_EQ(r ? kOk : r.error().text, c.reach == kConflict ? conflict_refusal(n) : kOk);
    EXPECT_EQ(u.get(n + ".service", "active"), c.reach == kConflict ? "inactive" : "active");
    EXPECT_EQ(error("restart"), c.reach == kConflict         ? conflict_refusal(n)
                                : c.reach == kPropagatedStop ? restart_refusal(n)
                                                             : kOk);
    EXPECT_EQ(error("stop"), c.reach == kPropagatedStop ? stop_refusal(n) : kOk);
    EXPECT_EQ(u.get(n + ".service", "active"), c.reach == kPropagatedStop ? "active" : "inactive");
    const auto change = read_start_mode_outcome(u.run(start_mode_script(n, "disabled")), n, 2);
    EXPECT_EQ(change ? kOk : change.error().text,
              c.reach == kPropagatedStop ? startup_refusal(n) : kOk);
  }
  EXPECT_EQ(u.get("lxdm.service", "active"), "active");
}

TEST(ServiceScripts, OutcomeRules) {
  using O = supervisor_pipe::ScriptOutcome;
  EXPECT_EQ(read_action_outcome(O{3, "", "  "}, "demo", "stop").error().text,
            "Échec de l'action 'stop' sur 'demo' (exit 3).");
  EXPECT_EQ(read_action_outcome(O{3, "", "#< CLIXML junk"}, "demo", "stop").error().text,
            "Échec de l'action 'stop' sur 'demo' (exit 3).");
  EXPECT_EQ(read_action_outcome(O{1, "", std::string(400, 'e')}, "demo", "stop").error().text,
            std::string(300, 'e'));
  EXPECT_EQ(read_action_outcome(O{0, "", ""}, "demo", "stop").error().text,
            "Réponse inattendue de l'hôte pour le service demo.");
  EXPECT_EQ(read_start_mode_outcome(O{-2, "", ""}, "demo", 1).error().text,
            "Échec de la modification du service demo (exit -2).");
  EXPECT_EQ(read_start_mode_outcome(O{1, "", "#< CLIXML x"}, "demo", 1).error().text,
            "#< CLIXML x");
  EXPECT_EQ(read_start_mode_outcome(O{0, "", ""}, "demo", 1).error().text,
            "Réponse inattendue de l'hôte pour le service demo.");
}

struct ServiceCommands : ::testing::Test {
  TempDir dir;
  ScopedEnv env;
  std::shared_ptr<supervisor_pipe::FakePipeConnector> connector =
      std::make_shared<supervisor_pipe::FakePipeConnector>();
  void SetUp() override { env.set("TLP_MACHINE_DATA_DIR", dir.path().c_str()); }
  FakeClock clock;
  command::JitGrantTable grant{clock};
  supervisor_pipe::SupervisorLink link() {
    return supervisor_pipe::SupervisorLink{connector, [] { return false; }, {}};
  }
  std::string log() {
    return fs::exists(dir / "terminal.log") ? read_file(dir / "terminal.log") : "";
  }
  // An action ("start", "stop", "restart") or a start type, as the technician asks it; its error.
  std::string attempt(const std::string& name, std::string_view what) {
    const bool is_action = what == "start" || what == "stop" || what == "restart";
    return is_action ? service_action(link(), grant, name, what, "tech").error().text
                     : service_startup(link(), grant, name, what, "tech").error().text;
  }
  void reply(std::int32_t exit, std::string_view out, std::string_view err) {
    connector->outcomes = {0};
    std::string r = "TLR1";
    supervisor_pipe::append_i32(r, exit);
    connector->stream->reply = r + frame_bytes::text(out) + frame_bytes::text(err);
  }
};

TEST_F(ServiceCommands, RefusalsInOrderReachNoSupervisor) {
  ASSERT_TRUE(grant.arm(1, "sess", std::nullopt));  // long expired
  struct Case {
    const char* name;
    const char* action;
    std::string want;
    bool logged;
  };
  const Case kCases[] = {
      {"bad name", "Start",
       "Nom de service invalide (caractères non autorisés ou longueur hors plage).", false},
      {"demo", "Start", "Action inconnue : 'Start'. Valeurs : start | stop | restart.", false},
      {"dbus", "pause", "Action inconnue : 'pause'. Valeurs : start | stop | restart.", false},
      {"WinDefend", "stop", "Service protégé : WinDefend ne s'arrête pas à distance.", true},
      {"tessalineprohost", "restart",
       "Service Velmora : redémarrer tessalineprohost couperait la session.", true},
      {"cups", "restart", "Accès JIT expiré — action sur les services suspendue.", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto before = log();
    EXPECT_EQ(service_action(link(), grant, c.name, c.action, "tech\ta").error().text, c.want);
    EXPECT_EQ(log() != before, c.logged);
  }
  EXPECT_NE(log().find("procmgr: svc name=WinDefend action=stop refus=protege viewer=tech_a\n"),
            std::string::npos);
  EXPECT_EQ(service_startup(link(), grant, "demo", "Automatic\n", "v").error().text,
            "Type de démarrage inconnu : 'Automatic_'. Valeurs : automatic | manual | disabled.");
  EXPECT_EQ(service_startup(link(), grant, "ssh", "disabled", "tech-a").error().text,
            "Service protégé : le type de démarrage de ssh ne se modifie pas à distance.");
  EXPECT_NE(
      log().find("procmgr: svc name=ssh startup=disabled previous=? refus=protege viewer=tech-a"),
      std::string::npos);
  EXPECT_EQ(service_startup(link(), grant, "demo", "manual", "v").error().text,
            "Accès JIT expiré — modification des services suspendue.");
  EXPECT_TRUE(connector->connects.empty());
}

// The guards look at the unit's own name, which the service manager gives for an alias, for every
// action and start type; the session-ending restarts and the units a machine cannot do without are
// refused before anything reaches the supervisor.
TEST_F(ServiceCommands, GuardsLookAtTheUnitsOwnName) {
  FakeSystemd systemd;
  systemd.load_units_with_aliases({{"syslog.service", "rsyslog.service"},
                                   {"display-manager.service", "lightdm.service"},
                                   {"dbus.service", "dbus-broker.service"},
                                   {"login.service", "systemd-logind.service"},
                                   {"ntp.service", "chrony.service"},
                                   {"web.service", "demo.service"},
                                   {"sleep.service", "systemd-suspend.service"},
                                   {"off.service", "systemd-poweroff.service"}});
  ASSERT_TRUE(grant.arm(1, "sess", std::nullopt));  // long expired
  const std::string kGate = "Accès JIT expiré — action sur les services suspendue.";
  const std::string kStartGate = "Accès JIT expiré — modification des services suspendue.";
  const auto stop = stop_refusal;
  const auto restart = restart_refusal;
  const auto startup = startup_refusal;
  const auto power = power_refusal;
  struct Case {
    const char* name;
    const char* what;  // an action, or a start type
    std::string want;
  };
  const Case kCases[] = {
      // An alias of a protected unit, for every action and start type.
      {"syslog", "stop", stop("syslog (rsyslog)")},
      {"syslog", "automatic", startup("syslog (rsyslog)")},
      {"syslog", "manual", startup("syslog (rsyslog)")},
      {"syslog", "disabled", startup("syslog (rsyslog)")},
      {"syslog", "start", kGate},
      {"syslog", "restart", kGate},
      {"ntp", "stop", stop("ntp (chrony)")},
      {"ntp", "disabled", startup("ntp (chrony)")},
      // Restarts that end the user's session, under their names and aliases.
      {"display-manager", "restart", restart("display-manager (lightdm)")},
      {"lightdm", "restart", restart("lightdm")},
      {"gdm3", "restart", restart("gdm3")},
      {"sddm.service", "restart", restart("sddm.service")},
      {"dbus", "restart", restart("dbus (dbus-broker)")},
      {"systemd-logind", "restart", restart("systemd-logind")},
      {"login", "restart", restart("login (systemd-logind)")},
      {"lightdm", "start", kGate},
      // Units that power the machine off, halt, reboot or suspend it, or take it to the rescue
      // shell: refused for every action and start type, under their names and aliases.
      {"systemd-poweroff", "start", power("systemd-poweroff")},
      {"systemd-halt.service", "start", power("systemd-halt.service")},
      {"systemd-suspend", "restart", power("systemd-suspend")},
      {"systemd-hibernate", "stop", power("systemd-hibernate")},
      {"rescue", "start", power("rescue")},
      {"emergency", "automatic", power("emergency")},
      {"systemd-reboot", "manual", power("systemd-reboot")},
      {"sleep", "start", power("sleep (systemd-suspend)")},
      {"off", "disabled", power("off (systemd-poweroff)")},
      // The units whose stop cuts the machine off or stops logins.
      {"networking", "stop", stop("networking")},
      {"systemd-timesyncd", "stop", stop("systemd-timesyncd")},
      {"chrony", "stop", stop("chrony")},
      {"sssd", "stop", stop("sssd")},
      {"winbind", "stop", stop("winbind")},
      {"iwd", "stop", stop("iwd")},
      {"connman", "stop", stop("connman")},
      {"dhcpcd", "stop", stop("dhcpcd")},
      {"dhcpcd", "manual", startup("dhcpcd")},
      // An alias of an ordinary unit passes the guards (its script refuses it as root).
      {"web", "start", kGate},
      {"web", "stop", kGate},
      {"web", "restart", kGate},
      {"web", "disabled", kStartGate},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.what);
    const std::string_view what = c.what;
    const bool is_action = what == "start" || what == "stop" || what == "restart";
    const auto before = log();
    EXPECT_EQ(attempt(c.name, what), c.want);
    const bool refused = c.want != kGate && c.want != kStartGate;
    EXPECT_EQ(log() != before, refused);
    if (refused && is_action) {
      EXPECT_NE(log().find(fmt::format("procmgr: svc name={} action={} refus=protege viewer=tech\n",
                                       c.name, what)),
                std::string::npos);
    }
  }
  EXPECT_TRUE(connector->connects.empty());
}

// Whatever display-manager.service stands for is the display manager of the user's session: its
// stop and restart are refused under its own name and the alias's; the units that keep logins
// going are protected.
TEST_F(ServiceCommands, TheDisplayManagerInUseAndTheLoginUnits) {
  FakeSystemd systemd;
  systemd.load_units_with_aliases({{"display-manager.service", "lxdm.service"}});
  ASSERT_TRUE(grant.arm(1, "sess", std::nullopt));  // long expired
  const std::string kGate = "Accès JIT expiré — action sur les services suspendue.";
  const auto stop = stop_refusal;
  const auto restart = restart_refusal;
  const auto startup = startup_refusal;
  struct Case {
    const char* name;
    const char* what;
    std::string want;
  };
  const Case kCases[] = {
      {"lxdm", "restart", restart("lxdm")},
      {"lxdm", "stop", stop("lxdm")},
      {"lxdm.service", "stop", stop("lxdm.service")},
      {"lxdm", "disabled", startup("lxdm")},
      {"display-manager", "restart", restart("display-manager (lxdm)")},
      {"display-manager", "stop", stop("display-manager (lxdm)")},
      {"lxdm", "start", kGate},
      // Display managers installed beside the one in use are ordinary units.
      {"xdm", "restart", kGate},
      {"slim", "stop", kGate},
      {"nodm", "restart", kGate},
      // New logins, network accounts and their name cache.
      {"systemd-user-sessions", "stop", stop("systemd-user-sessions")},
      {"nslcd", "stop", stop("nslcd")},
      {"nscd", "stop", stop("nscd")},
      {"nscd", "disabled", startup("nscd")},
      {"nslcd", "restart", kGate},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.what);
    EXPECT_EQ(attempt(c.name, c.what), c.want);
  }
  EXPECT_TRUE(connector->connects.empty());
}

// What a unit does decides, whatever it is called: a unit whose emergency actions end the machine
// or whose start starts a target of the machine's end is refused for every action and start type;
// systemd-exit is refused by its name where the manager says nothing of it.
TEST_F(ServiceCommands, UnitsThatEndTheMachineByWhatTheyDo) {
  FakeSystemd systemd;
  systemd.add_unit("tlp-offline.service",
                   "'SuccessAction': <'reboot'>, 'FailureAction': <'reboot'>");
  systemd.add_unit("tlp-off.service", "'SuccessAction': <'poweroff'>");
  systemd.add_unit("tlp-limit.service",
                   "'SuccessAction': <'none'>, 'StartLimitAction': <'reboot-force'>");
  systemd.add_unit("tlp-final.service",
                   "'Requires': <['umount.target', 'shutdown.target']>, 'Wants': <@as []>");
  systemd.add_unit("tlp-wants-halt.service", "'Wants': <['halt.target']>");
  systemd.add_unit("tlp-rescue.service", "'OnFailure': <['rescue.target']>");
  systemd.add_unit("tlp-emergency.service", "'OnFailure': <['emergency.target']>");
  systemd.add_unit("tlp-sleep.service",
                   "'Requires': <['basic.target', 'systemd-suspend.service']>");
  systemd.add_unit("tlp-wants-off.service", "'Wants': <['systemd-poweroff.service']>");
  systemd.add_unit("tlp-wants-hibernate.service", "'Wants': <['hibernate.target']>");
  systemd.add_unit("tlp-plain.service",
                   "'SuccessAction': <'none'>, 'FailureAction': <'none'>, "
                   "'Requires': <['basic.target']>, 'Before': <['shutdown.target']>, "
                   "'Conflicts': <['shutdown.target']>");
  systemd.load_units_with_aliases({{"update.service", "tlp-offline.service"}});
  ASSERT_TRUE(grant.arm(1, "sess", std::nullopt));  // long expired
  const std::string kGate = "Accès JIT expiré — action sur les services suspendue.";
  const std::string kStartGate = "Accès JIT expiré — modification des services suspendue.";
  struct Case {
    const char* name;
    std::string want;  // for every action and start type
  };
  const Case kCases[] = {
      {"tlp-offline", power_refusal("tlp-offline")},
      {"tlp-offline.service", power_refusal("tlp-offline.service")},
      {"update", power_refusal("update (tlp-offline)")},
      {"tlp-off", power_refusal("tlp-off")},
      {"tlp-limit", power_refusal("tlp-limit")},
      {"tlp-final", power_refusal("tlp-final")},
      {"tlp-wants-halt", power_refusal("tlp-wants-halt")},
      {"tlp-rescue", power_refusal("tlp-rescue")},
      {"tlp-emergency", power_refusal("tlp-emergency")},
      {"tlp-sleep", power_refusal("tlp-sleep")},
      {"tlp-wants-off", power_refusal("tlp-wants-off")},
      {"tlp-wants-hibernate", power_refusal("tlp-wants-hibernate")},
      // The mock knows nothing of it: its name alone refuses it.
      {"systemd-exit", power_refusal("systemd-exit")},
      {"tlp-plain", ""},
  };
  for (const auto& c : kCases) {
    for (const char* what : {"start", "stop", "restart", "automatic", "manual", "disabled"}) {
      SCOPED_TRACE(std::string(c.name) + " " + what);
      const std::string_view w = what;
      const bool is_action = w == "start" || w == "stop" || w == "restart";
      const auto before = log();
      EXPECT_EQ(attempt(c.name, w), c.want.empty() ? (is_action ? kGate : kStartGate) : c.want);
      EXPECT_EQ(log() != before, !c.want.empty());
    }
  }
  EXPECT_NE(log().find("procmgr: svc name=tlp-off action=start refus=protege viewer=tech\n"),
            std::string::npos);
  EXPECT_TRUE(connector->connects.empty());
}

// A unit whose stop or restart reaches the display manager in use (it requires, binds to, is part
// of or needs as requisite, directly or through another unit) is guarded as the display manager
// is: no stop, no restart, no start type; a start goes on to the access gate.
TEST_F(ServiceCommands, WhatTheDisplayManagerNeeds) {
  FakeSystemd systemd;
  systemd.add_unit("lxdm.service",
                   "'Requires': <['tlp-seat.service', 'basic.target']>, "
                   "'BindsTo': <['tlp-bound.service']>, 'Wants': <['tlp-wanted.service']>, "
                   "'After': <['tlp-after.service']>");
  systemd.add_unit("basic.target", "'Requires': <['sysinit.target']>");
  systemd.add_unit("sysinit.target", "'PartOf': <['tlp-deep.service']>");
  systemd.add_unit("tlp-bound.service", "'Requisite': <['tlp-requisite.service']>");
  systemd.load_units_with_aliases({{"display-manager.service", "lxdm.service"}});
  ASSERT_TRUE(grant.arm(1, "sess", std::nullopt));  // long expired
  const std::string kGate = "Accès JIT expiré — action sur les services suspendue.";
  const std::string kStartGate = "Accès JIT expiré — modification des services suspendue.";
  struct Case {
    const char* name;
    bool guarded;
  };
  const Case kCases[] = {
      {"lxdm", true},       {"tlp-seat", true},       {"tlp-bound", true},
      {"tlp-deep", true},   {"tlp-requisite", true},  {"tlp-wanted", false},
      {"tlp-after", false}, {"tlp-elsewhere", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string n = c.name;
    EXPECT_EQ(attempt(n, "stop"), c.guarded ? stop_refusal(n) : kGate);
    EXPECT_EQ(attempt(n, "restart"), c.guarded ? restart_refusal(n) : kGate);
    EXPECT_EQ(attempt(n, "disabled"), c.guarded ? startup_refusal(n) : kStartGate);
    EXPECT_EQ(attempt(n, "start"), kGate);
  }
  EXPECT_TRUE(connector->connects.empty());
}

// A unit whose start stops the display manager by a conflict (listed on either side, with the
// display manager, a unit it needs or another unit of the session) is refused a start and a
// restart; a unit whose stop propagates to one of them is guarded as the display manager is.
TEST_F(ServiceCommands, ConflictsAndPropagatedStopsThatReachTheSession) {
  FakeSystemd systemd;
  // As lightdm and gdm3 on Debian 12 list plymouth-quit; the manager says nothing of the other
  // side, as of a unit it has not loaded.
  systemd.add_unit("lxdm.service",
                   "'Requires': <['seat.service']>, "
                   "'Conflicts': <['plymouth-quit.service', 'shutdown.target']>, "
                   "'StopPropagatedFrom': <['from.service']>");
  systemd.add_unit("seat.service", "'ConflictedBy': <['seat-rival.service']>");
  systemd.add_unit("dm-rival.service", "'Conflicts': <['lxdm.service']>");
  systemd.add_unit("logind-rival.service", "'Conflicts': <['systemd-logind.service']>");
  systemd.add_unit("host-rival.service", "'ConflictedBy': <['tessalineprohost.service']>");
  systemd.add_unit("other-rival.service", "'Conflicts': <['cups.service']>");
  systemd.add_unit("stops-dm.service", "'PropagatesStopTo': <['lxdm.service']>");
  systemd.add_unit("stops-seat.service", "'PropagatesStopTo': <['seat.service']>");
  systemd.add_unit("stops-bus.service", "'PropagatesStopTo': <['dbus.service']>");
  systemd.add_unit("stops-other.service", "'PropagatesStopTo': <['cups.service']>");
  systemd.load_units_with_aliases({{"display-manager.service", "lxdm.service"}});
  ASSERT_TRUE(grant.arm(1, "sess", std::nullopt));  // long expired
  const std::string kGate = "Accès JIT expiré — action sur les services suspendue.";
  const std::string kStartGate = "Accès JIT expiré — modification des services suspendue.";
  for (const auto& c : kReachCases) {
    SCOPED_TRACE(c.name);
    const std::string n = c.name;
    const auto before = log();
    EXPECT_EQ(attempt(n, "start"), c.reach == kConflict ? conflict_refusal(n) : kGate);
    EXPECT_EQ(attempt(n, "restart"), c.reach == kConflict         ? conflict_refusal(n)
                                     : c.reach == kPropagatedStop ? restart_refusal(n)
                                                                  : kGate);
    EXPECT_EQ(attempt(n, "stop"), c.reach == kPropagatedStop ? stop_refusal(n) : kGate);
    EXPECT_EQ(attempt(n, "disabled"), c.reach == kPropagatedStop ? startup_refusal(n) : kStartGate);
    EXPECT_EQ(log() != before, c.reach != kNeither);
  }
  EXPECT_NE(log().find("procmgr: svc name=plymouth-quit action=start refus=protege viewer=tech\n"),
            std::string::npos);
  EXPECT_TRUE(connector->connects.empty());
}

TEST_F(ServiceCommands, RequestFieldsWithAndWithoutAGrant) {
  using frame_bytes::text;
  reply(0, "ok\n", "");
  ASSERT_TRUE(service_action(link(), grant, "demo", "start", "tech\na"));
  const std::string head =
      text("tech_a") + text("sh") + text(service_action_script("demo", "start"));
  EXPECT_EQ(connector->stream->written, "TLQ1" + head);
  EXPECT_NE(log().find("procmgr: svc name=demo action=start viewer=tech_a\n"), std::string::npos);

  ASSERT_TRUE(grant.arm(4'000'000'000'000, "sess", std::nullopt));
  connector->stream = std::make_shared<supervisor_pipe::FakePipeStream::State>();
  reply(0, "TLP_SVC_RC:0:Auto\n", "");
  const auto change = service_startup(link(), grant, "demo", "manual", "tech-a");
  ASSERT_TRUE(change.has_value()) << change.error().text;
  EXPECT_EQ(*change, (ServiceStartupChange{"automatic", "manual"}));
  const std::string& written = connector->stream->written;
  const std::string fields = text("tech-a") + text("sh") +
                             text(start_mode_script("demo", "manual")) + text("sess") +
                             frame_bytes::u64(4'000'000'000'000);
  ASSERT_TRUE(written.starts_with("TLQ2" + fields));
  EXPECT_GT(written.size(), 4 + fields.size() + 4);  // a request id follows
  EXPECT_NE(log().find("procmgr: svc name=demo startup=manual previous=automatic ok viewer=tech-a"),
            std::string::npos);
}

}  // namespace
}  // namespace admin
