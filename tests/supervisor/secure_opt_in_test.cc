#include "supervisor/secure_opt_in.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "shell/shell_app.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace supervisor {
namespace {

TEST(SecureOptIn, SanitizeAuditField) {
  struct Case { std::string_view name; std::string in, want; };
  const Case kCases[] = {
      {"plain", "ok", "ok"},
      {"line feed and tab", "a\nb\tc", "a_b_c"},
      {"delete and C1 controls", "x\x7F" "y\xC2\x85" "z\xC2\x9F", "x_y_z_"},
      {"U+00A0 stays", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"200 characters kept", std::string(150, 'a') + std::string(60, 'e'),
       std::string(150, 'a') + std::string(50, 'e')},
      {"multibyte counted once", [] { std::string s; for (int i = 0; i < 201; ++i) s += "é"; return s; }(),
       [] { std::string s; for (int i = 0; i < 200; ++i) s += "é"; return s; }()},
      {"invalid bytes replaced", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : kCases) EXPECT_EQ(sanitize_audit_field(c.in), c.want) << c.name;
}

TEST(SecureOptIn, AuditTextCleansAllButTheKind) {
  EXPECT_EQ(format_opt_in_audit(OptInKind::SecureCapture, "refus=a\nb", "app"),
            "secure-opt-in: kind=secure-capture action=disable refus=a_b via=app");
}

TEST(SecureOptIn, ParseKindIsExact) {
  EXPECT_EQ(parse_opt_in_kind("approve-uac"), OptInKind::ApproveUac);
  EXPECT_EQ(parse_opt_in_kind("secure-capture"), OptInKind::SecureCapture);
  for (auto bad : {"Approve-uac", "approve-uac ", "", "secure_capture"}) {
    EXPECT_EQ(parse_opt_in_kind(bad), std::nullopt) << bad;
  }
}

// A machine data folder of the test's own, with its terminal.log read back without the times.
class OptInFolder {
 public:
  OptInFolder() { env_.set("TLP_MACHINE_DATA_DIR", dir_.path().c_str()); }
  const fs::path& path() const { return dir_.path(); }
  std::vector<std::string> audit() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir_ / "terminal.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

TEST(SecureOptIn, MarkerStateByOwnerAndKind) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a marker to root or nobody needs root";
  OptInFolder folder;
  EXPECT_EQ(read_opt_in_marker(folder.path(), OptInKind::ApproveUac).enabled, false);
  EXPECT_EQ(read_opt_in_marker(folder.path(), OptInKind::ApproveUac).trusted, true);
  struct Case { std::string_view name; unsigned owner; bool link; bool trusted; };
  const Case kCases[] = {{"root's file", 0, false, true},
                         {"nobody's file", 65534, false, false},
                         {"root's link to root's file", 0, true, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path marker = folder.path() / "secure-capture.enable";
    fs::remove(marker);
    if (c.link) {
      write_file(folder.path() / "target", "");
      fs::create_symlink(folder.path() / "target", marker);
      ASSERT_EQ(::lchown(marker.c_str(), c.owner, c.owner), 0);
    } else {
      write_file(marker, "");
      ASSERT_EQ(::chown(marker.c_str(), c.owner, c.owner), 0);
    }
    const MarkerState state = read_opt_in_marker(folder.path(), OptInKind::SecureCapture);
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.trusted, c.trusted);
  }
}

ElevatedLauncher ending(Result<ProgramEnd> end, std::vector<std::string>* argv_seen = nullptr) {
  return [end, argv_seen](const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    EXPECT_EQ(limit, std::chrono::milliseconds(30'000));
    if (argv_seen != nullptr) *argv_seen = argv;
    return end;
  };
}

TEST(SecureOptIn, DisableOutcomesAndTheirAuditLines) {
  using K = ProgramEnd::Kind;
  const std::string long_error(250, 'e');
  struct Case {
    std::string_view name;
    RemoveOutcome removal;
    Result<ProgramEnd> relaunch;
    std::string want;  // "" for success
    std::string want_audit;  // "" for no line
  };
  const Case kCases[] = {
      {"absent", Absent{}, ProgramEnd{}, "",
       "secure-opt-in: kind=approve-uac action=disable noop via=app"},
      {"removed", Removed{}, ProgramEnd{}, "",
       "secure-opt-in: kind=approve-uac action=disable ok via=app"},
      {"denied, then the elevated process succeeds", RemoveError{"denied", EACCES},
       ProgramEnd{K::Exited, 0}, "", ""},
      {"sticky folder refuses, prompt dismissed", RemoveError{"denied", EPERM},
       ProgramEnd{K::Exited, 126}, "cancelled",
       "secure-opt-in: kind=approve-uac action=disable refus=cancelled via=app"},
      {"elevated process not elevated", RemoveError{"denied", EACCES}, ProgramEnd{K::Exited, 5},
       "failed: code 5", "secure-opt-in: kind=approve-uac action=disable refus=failed: code 5 via=app"},
      {"time-out", RemoveError{"denied", EACCES}, ProgramEnd{K::StillRunning, 0},
       "failed: délai dépassé",
       "secure-opt-in: kind=approve-uac action=disable refus=failed: délai dépassé via=app"},
      {"killed", RemoveError{"denied", EACCES}, ProgramEnd{K::Signalled, 0},
       "failed: code de sortie illisible",
       "secure-opt-in: kind=approve-uac action=disable refus=failed: code de sortie illisible "
       "via=app"},
      {"pkexec missing", RemoveError{"denied", EACCES}, fail("lancement de /x: No such file"),
       "failed: lancement de /x: No such file",
       "secure-opt-in: kind=approve-uac action=disable refus=failed: lancement de /x: No such "
       "file via=app"},
      {"other error cut to 200 in the line", RemoveError{long_error, EISDIR}, ProgramEnd{},
       "failed: " + long_error,
       "secure-opt-in: kind=approve-uac action=disable refus=" + std::string(194, 'e') +
           " via=app"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    OptInFolder folder;
    std::vector<std::string> argv;
    const auto r = finish_opt_in_disable(OptInKind::ApproveUac, c.removal, ending(c.relaunch, &argv));
    EXPECT_EQ(r ? std::string() : r.error().text, c.want);
    EXPECT_EQ(folder.audit(),
              c.want_audit.empty() ? std::vector<std::string>{} : std::vector{c.want_audit});
    const auto* error = std::get_if<RemoveError>(&c.removal);
    if (error != nullptr && error->err != EISDIR) {
      ASSERT_EQ(argv.size(), 4u);
      EXPECT_EQ(argv[0], fs::read_symlink("/proc/self/exe").string());
      EXPECT_EQ((std::vector<std::string>(argv.begin() + 1, argv.end())),
                (std::vector<std::string>{"--tlp-secure-opt-in", "disable", "approve-uac"}));
    }
  }
}

TEST(SecureOptIn, CommandsAsThePageCallsThem) {
  OptInFolder folder;
  shell::ShellApp app;
  write_file(folder.path() / "secure-capture.enable", "");
  EXPECT_EQ(shell::show(app.call("secure_opt_in_state")),
            std::string(R"(ok {"secureCapture":{"enabled":true,"trusted":)") +
                (::geteuid() == 0 ? "true" : "false") +
                R"(},"approveUac":{"enabled":false,"trusted":true}})");
  EXPECT_EQ(shell::show(app.call_async("secure_opt_in_disable", framework::Json{{"kind", "Approve-uac"}})),
            "error unknown_kind");
  EXPECT_EQ(shell::show(app.call_async("secure_opt_in_disable", framework::Json{{"kind", "approve-uac"}})),
            "ok null");
  EXPECT_EQ(shell::show(app.call_async("secure_opt_in_disable",
                                       framework::Json{{"kind", "secure-capture"}})),
            "ok null");
  EXPECT_FALSE(fs::exists(folder.path() / "secure-capture.enable"));
  EXPECT_EQ(folder.audit(),
            (std::vector<std::string>{
                "secure-opt-in: kind=approve-uac action=disable noop via=app",
                "secure-opt-in: kind=secure-capture action=disable ok via=app"}));
}

// The relaunch through a stand-in for pkexec that runs the program's real command-line mode.
TEST(SecureOptIn, ElevatedRelaunchRunsTheCommandLineMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "the command-line mode removes markers only as root";
  OptInFolder folder;
  TempDir scripts;
  const fs::path runs = scripts / "pkexec";
  write_file(runs, "#!/bin/sh\nshift\nexec '" + kHostBinary + "' \"$@\"\n");
  const fs::path declines = scripts / "pkexec-declined";
  write_file(declines, "#!/bin/sh\nexit 126\n");
  fs::permissions(runs, fs::perms::owner_all);
  fs::permissions(declines, fs::perms::owner_all);
  write_file(folder.path() / "approve-uac.enable", "");

  ScopedEnv env;
  env.set("TLP_TEST_PKEXEC", runs.c_str());
  auto r = relaunch_elevated_opt_in_disable(OptInKind::ApproveUac, pkexec_launcher());
  EXPECT_TRUE(r) << r.error().text;
  EXPECT_FALSE(fs::exists(folder.path() / "approve-uac.enable"));
  EXPECT_EQ(folder.audit(), std::vector<std::string>{
                                "secure-opt-in: kind=approve-uac action=disable ok via=elevated"});

  env.set("TLP_TEST_PKEXEC", declines.c_str());
  r = relaunch_elevated_opt_in_disable(OptInKind::ApproveUac, pkexec_launcher());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "cancelled");
}

}  // namespace
}  // namespace supervisor
