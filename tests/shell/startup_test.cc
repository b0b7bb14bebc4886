// Start-up of the real program as far as it goes without the user interface.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::regex kLine(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [a-z_:-]+: .*)");

struct Host {
  TempDir home;
  TempDir machine;
  ProcessOptions options() const {
    ProcessOptions o;
    o.env = {{"HOME", home.path().string()},
             {"XDG_DATA_HOME", (home / "data").string()},
             {"TLP_MACHINE_DATA_DIR", machine.path().string()}};
    return o;
  }
  fs::path log() const { return home / "data" / "TessalinePro" / "host.log"; }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

TEST(Startup, WritesTheStartLinesInTheLogFormat) {
  Host host;
  // The opt-in switch anywhere but first is ignored.
  const ProcessRun run = run_process(kHostBinary, {"x", "--tlp-secure-opt-in"}, host.options());
  const auto lines = lines_of(read_file(host.log()));
  ASSERT_GE(lines.size(), 4u) << run.err;
  // Without a display the run then ends in the application build's panic block.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::regex_match(lines[i], kLine)) << lines[i];
  EXPECT_NE(lines[0].find(" INFO tessaline_pro::hostlog: Tessaline Pro HOST démarre — v1.72.159 pid="),
            std::string::npos);
  EXPECT_TRUE(lines[0].ends_with(" log=" + host.log().string()));
  const std::string rid = geteuid() == 0 ? "High (rid=0x3000)" : "Medium (rid=0x2000)";
  EXPECT_TRUE(lines[1].ends_with("tessaline_pro::hostlog: Intégrité du process : " + rid));
  EXPECT_NE(lines[2].find("tessaline_pro::hostlog: [L07] "), std::string::npos);
  EXPECT_NE(lines[3].find(" INFO frontend: [gdm-spike] WEBVIEW2_ARGS = "), std::string::npos);
}

TEST(Startup, ContextPanicEndsWith101AndAPanicBlock) {
  Host host;
  ProcessOptions o = host.options();
  o.env["TLP_TEST_PANIC_IN_CONTEXT"] = "1";
  const ProcessRun run = run_process(kHostBinary, {}, o);
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_NE(run.err.find("thread 'context-create' panicked at "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("le contexte d'application généré a paniqué"), std::string::npos);
  const std::string log = read_file(host.log());
  const auto block = log.find("\n========== PANIC ==========\nquand : epoch_ms=");
  ASSERT_NE(block, std::string::npos) << log;
  EXPECT_NE(log.find("\nquoi  : panne provoquée pour les tests", block), std::string::npos);
  EXPECT_NE(log.find("context_thread.cc:", block), std::string::npos);
  EXPECT_TRUE(log.ends_with("\n===========================\n"));
}

TEST(Startup, UnwritableLogFolderDoesNotStopTheProgram) {
  Host host;
  fs::create_directories(host.home / "data");
  write_file(host.home / "data" / "TessalinePro", "a file where the folder should be");
  const ProcessRun run = run_process(kHostBinary, {}, host.options());
  // The records went to standard output and start-up went on past the context.
  EXPECT_NE(run.out.find("Tessaline Pro HOST démarre"), std::string::npos);
  EXPECT_EQ(run.err.find("paniqué"), std::string::npos) << run.err;
}

}  // namespace
