// The command-line opt-in mode, run as a real process against a machine data folder of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kNobody = 65534;

enum class Marker { Present, Absent, NotRemovable };

struct Case {
  std::string_view name;
  std::vector<std::string> args;
  bool elevated;
  Marker marker;
  int want_code;
  std::string_view want_audit;  // empty: no line at all
  bool want_marker_left;
};

const Case kCases[] = {
    {"removed", {"--tlp-secure-opt-in", "disable", "approve-uac"}, true, Marker::Present, 0,
     "secure-opt-in: kind=approve-uac action=disable ok via=elevated", false},
    {"already absent", {"--tlp-secure-opt-in", "disable", "secure-capture"}, true, Marker::Absent,
     0, "secure-opt-in: kind=secure-capture action=disable noop via=elevated", false},
    {"not removable", {"--tlp-secure-opt-in", "disable", "approve-uac"}, true,
     Marker::NotRemovable, 3, "secure-opt-in: kind=approve-uac action=disable refus=Is a directory (os error 21) via=elevated", true},
    {"not elevated", {"--tlp-secure-opt-in", "disable", "approve-uac"}, false, Marker::Present, 5,
     "secure-opt-in: kind=approve-uac action=disable refus=non-eleve via=elevated", true},
    {"capital action", {"--tlp-secure-opt-in", "Disable", "approve-uac"}, true, Marker::Present,
     2, "", true},
    {"capital kind", {"--tlp-secure-opt-in", "disable", "Approve-uac"}, true, Marker::Present, 2,
     "", true},
    {"fourth argument", {"--tlp-secure-opt-in", "disable", "approve-uac", "x"}, true,
     Marker::Present, 2, "", true},
    {"two arguments", {"--tlp-secure-opt-in", "disable"}, true, Marker::Present, 2, "", true},
    {"switch alone", {"--tlp-secure-opt-in"}, true, Marker::Present, 2, "", true},
};

TEST(SecureOptInCli, ExitCodeAuditLineAndMarker) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run both elevated and unelevated";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir machine;
    TempDir home;
    chmod(machine.path().c_str(), 0777);  // the unelevated run writes terminal.log too
    const fs::path marker = machine / "approve-uac.enable";
    const fs::path other = machine / "secure-capture.enable";
    if (c.marker == Marker::Present) write_file(marker, "");
    if (c.marker == Marker::NotRemovable) {
      fs::create_directory(marker);
      write_file(marker / "inside", "");
    }
    ProcessOptions opts;
    opts.env = {{"TLP_MACHINE_DATA_DIR", machine.path().string()},
                {"HOME", home.path().string()}};
    if (!c.elevated) opts.uid = kNobody;

    const ProcessRun run = run_process(kHostBinary, c.args, opts);

    EXPECT_EQ(run.exit_code, c.want_code) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(home / ".local")) << "the mode must not start logging";
    const std::string audit = read_file(machine / "terminal.log");
    if (c.want_audit.empty()) {
      EXPECT_FALSE(fs::exists(machine / "terminal.log"));
    } else {
      ASSERT_TRUE(audit.starts_with("[")) << audit;
      EXPECT_EQ(audit.substr(audit.find("] ") + 2), std::string(c.want_audit) + "\n");
      EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 1);
    }
    if (c.marker != Marker::Absent) {
      EXPECT_EQ(fs::exists(marker), c.want_marker_left);
    }
    EXPECT_FALSE(fs::exists(other));
  }
}

TEST(SecureOptInCli, MissingMachineFolderStillExitsWithTheOutcome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir home;
  ProcessOptions opts;
  opts.env = {{"TLP_MACHINE_DATA_DIR", (home / "absent").string()},
              {"HOME", home.path().string()}};
  const ProcessRun run =
      run_process(kHostBinary, {"--tlp-secure-opt-in", "disable", "approve-uac"}, opts);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(fs::exists(home / "absent")) << "the mode never creates the folder";
}

TEST(SecureOptInCli, NeverWritesTheAuditLineThroughALink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir machine;
  TempDir elsewhere;
  TempDir home;
  write_file(elsewhere / "target", "keep");
  fs::create_symlink(elsewhere / "target", machine / "terminal.log");
  write_file(machine / "approve-uac.enable", "");
  ProcessOptions opts;
  opts.env = {{"TLP_MACHINE_DATA_DIR", machine.path().string()},
              {"HOME", home.path().string()}};
  const ProcessRun run =
      run_process(kHostBinary, {"--tlp-secure-opt-in", "disable", "approve-uac"}, opts);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(fs::exists(machine / "approve-uac.enable"));
  EXPECT_EQ(read_file(elsewhere / "target"), "keep");
  EXPECT_TRUE(fs::is_symlink(machine / "terminal.log"));
}

}  // namespace
