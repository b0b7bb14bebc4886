// The input diagnostics over a fake desktop and a fake clock: integrity names and verdicts, the
// markers, cursor-freeze.log, the freeze diagnosis and the L07 sampler.
#include "input/input_diagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <latch>

#include "input/token_integrity.h"
#include "platform/testing/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace input {
namespace {

class FakeDesktopInspector final : public DesktopInspector {
 public:
  std::optional<CursorPoint> cursor_position() override {
    if (on_cursor_read) on_cursor_read();
    if (cursor.empty()) return std::nullopt;
    const CursorPoint p = cursor.front();
    if (cursor.size() > 1) cursor.pop_front();
    return p;
  }
  WindowDescription describe_window_at(CursorPoint) override { return window; }
  std::optional<ForegroundWindow> foreground_window() override {
    if (on_foreground) on_foreground();
    return foreground;
  }
  WindowHang window_at_hangs(CursorPoint) override { return WindowHang::NoWindow; }
  WindowHang foreground_hangs() override { return WindowHang::NoWindow; }

  std::deque<CursorPoint> cursor;  // the last one stays
  WindowDescription window;
  std::optional<ForegroundWindow> foreground;
  std::function<void()> on_cursor_read;
  std::function<void()> on_foreground;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(IntegrityNameTest, BandsByRid) {
  const std::vector<std::pair<std::optional<std::uint32_t>, std::string>> cases = {
      {0x0, "Untrusted"},      {0x0FFF, "Untrusted"},      {0x1000, "Low"},
      {0x1FFF, "Low"},         {0x2000, "Medium"},         {0x2FFF, "Medium"},
      {0x3000, "High"},        {0x3FFF, "High"},           {0x4000, "System+"},
      {0xFFFFFFFF, "System+"}, {std::nullopt, "illisible"}};
  for (const auto& [rid, name] : cases) EXPECT_EQ(integrity_level_name(rid), name);
}

TEST(InputTargetVerdictTest, ComparesRidsNotBands) {
  struct Case {
    std::optional<std::uint32_t> host, window;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {0x2000, 0x3000,
       "UIPI PROBABLE — fenetre High > HOST Medium : input injecte abandonne (§7.1 garantir HOST "
       "High)"},
      {0x3000, 0x3000,
       "egalite d'integrite (High) — injecteur >= cible : UIPI n'abandonne PAS l'injection (input "
       "OK cote integrite ; egalite High==High prouvee en live)"},
      {0x3000, 0x2000,
       "HOST High > fenetre Medium : integrite superieure, UIPI n'abandonne pas — si l'input "
       "echoue, piste ciblage (§7.3)"},
      // Two RIDs of one band are still ordered.
      {0x2000, 0x2100,
       "UIPI PROBABLE — fenetre Medium > HOST Medium : input injecte abandonne (§7.1 garantir "
       "HOST High)"},
      {0x2100, 0x2000,
       "HOST Medium > fenetre Medium : integrite superieure, UIPI n'abandonne pas — si l'input "
       "echoue, piste ciblage (§7.3)"},
      {std::nullopt, 0x2000, "integrite illisible (host ou fenetre) — inconclusif"},
      {0x2000, std::nullopt, "integrite illisible (host ou fenetre) — inconclusif"},
  };
  for (const Case& c : cases) EXPECT_EQ(input_target_verdict(c.host, c.window), c.verdict);
}

class InputDiagnosticsTest : public testing::Test {
 protected:
  DiagnosticsFolders folders() const { return {{dir_ / "machine", dir_ / "user"}, dir_ / "user"}; }
  std::unique_ptr<InputDiagnostics> make(HostIntegrity host = {42, 0x2000}) {
    return std::make_unique<InputDiagnostics>(inspector_, clock_, folders(), host);
  }
  void mark(const std::string& folder, std::string_view marker) {
    std::filesystem::create_directories(dir_ / folder);
    write_file(dir_ / folder / std::string(marker), "");
  }
  std::vector<std::string> log_lines() const {
    const auto file = dir_ / "user" / std::string(kCursorFreezeLogName);
    return std::filesystem::exists(file) ? lines_of(read_file(file)) : std::vector<std::string>{};
  }
  static std::vector<std::string> l07_records(const LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& r : log.records()) {
      if (r.find("[L07-diag]") != std::string::npos) out.push_back(r);
    }
    return out;
  }

  TempDir dir_;
  FakeDesktopInspector inspector_;
  FakeClock clock_{1'700'000'000'123};
};

TEST_F(InputDiagnosticsTest, ProbeArmsOnceFromTheFirstMarkerFolder) {
  mark("machine", kCursorDiagMarker);
  mark("user", kCursorDiagMarker);
  auto diag = make();
  EXPECT_TRUE(diag->armed());
  EXPECT_TRUE(diag->armed());
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{
                "[1700000000123] sonde d'injection ARMEE — HOST injecteur integrite=Medium — "
                "survolez le X pour reproduire ; seuls les ecarts cible/obtenu sont journalises"});
  EXPECT_EQ(find_marker(folders().marker_folders, kCursorDiagMarker),
            dir_ / "machine" / std::string(kCursorDiagMarker));
}

// A marker is a regular file of root or of this user; a folder counts only as root's, and a link
// (what another account could plant) never does.
TEST_F(InputDiagnosticsTest, MarkerFileOrRootFolderCountsALinkNeverAndStateIsKeptForTheProcess) {
  std::filesystem::create_directories(dir_ / "user" / std::string(kCursorDiagMarker));
  std::filesystem::create_directories(dir_ / "machine");
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "machine" / std::string(kL07DiagMarker));
  EXPECT_EQ(find_marker(folders().marker_folders, kCursorDiagMarker).has_value(),
            ::geteuid() == 0);
  EXPECT_FALSE(find_marker(folders().marker_folders, kL07DiagMarker));
  EXPECT_FALSE(find_marker(folders().marker_folders, "other.enable"));
  std::filesystem::remove(dir_ / "machine" / std::string(kL07DiagMarker));
  mark("machine", kL07DiagMarker);
  EXPECT_EQ(find_marker(folders().marker_folders, kL07DiagMarker),
            dir_ / "machine" / std::string(kL07DiagMarker));

  auto unarmed = make();
  std::filesystem::remove(dir_ / "user" / std::string(kCursorDiagMarker));
  EXPECT_FALSE(unarmed->armed());
  mark("user", kCursorDiagMarker);
  EXPECT_FALSE(unarmed->armed());  // decided at the first use
}

TEST_F(InputDiagnosticsTest, PageLogWritesOnlyWhileArmed) {
  LogCapture log;
  auto unarmed = make();
  unarmed->cursor_diag_log("HID recus=1");
  EXPECT_TRUE(log_lines().empty());

  mark("user", kCursorDiagMarker);
  auto armed = make({7, 0x3000});
  armed->cursor_diag_log("ligne 1\nligne 2");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("integrite=High"), std::string::npos);
  EXPECT_EQ(lines[1], "[1700000000123] [hote-js] ligne 1");
  EXPECT_EQ(lines[2], "ligne 2");  // written unchanged
  // The host log keeps a record on one line.
  EXPECT_EQ(log.records().back(),
            "WARN tessaline_pro::input_diagnostics: [cursor-diag] [hote-js] ligne 1\\nligne 2");
}

TEST_F(InputDiagnosticsTest, FreezeLogRefusesALinkAndCreatesItsFolder) {
  auto diag = make();
  diag->append_cursor_freeze_log("premiere");
  std::filesystem::remove(dir_ / "user" / std::string(kCursorFreezeLogName));
  std::filesystem::create_symlink(dir_ / "target",
                                  dir_ / "user" / std::string(kCursorFreezeLogName));
  diag->append_cursor_freeze_log("seconde");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "target"));
}

TEST_F(InputDiagnosticsTest, ReportOfTheForegroundWindow) {
  struct Case {
    std::optional<ForegroundWindow> foreground;
    std::uint32_t fg_pid;
    std::string fg_title;
    std::uint32_t fg_rid;
    std::string fg_integrity;
    std::string verdict;
  };
  const std::string unreadable = "integrite illisible (host ou fenetre) — inconclusif";
  const std::vector<Case> cases = {
      {ForegroundWindow{900, "Installeur", kHighRid}, 900, "Installeur", 0x3000, "High",
       input_target_verdict(kMediumRid, kHighRid)},
      {std::nullopt, 0, "", 0, "illisible", unreadable},
      // A window without a process ID has no integrity even when one was read.
      {ForegroundWindow{0, "Sans pid", kMediumRid}, 0, "Sans pid", 0, "illisible", unreadable},
      {ForegroundWindow{901, "Parti", std::nullopt}, 901, "Parti", 0, "illisible", unreadable},
  };
  inspector_.cursor = {{-5, 1079}};
  auto diag = make({42, kMediumRid});
  for (const Case& c : cases) {
    inspector_.foreground = c.foreground;
    const InputTargetReport r = diag->diagnose_input_target_body();
    EXPECT_EQ(r.host_pid, 42u);
    EXPECT_EQ(r.host_integrity_rid, 0x2000u);
    EXPECT_EQ(r.host_integrity, "Medium");
    EXPECT_EQ(r.fg_pid, c.fg_pid);
    EXPECT_EQ(r.fg_title, c.fg_title);
    EXPECT_EQ(r.fg_integrity_rid, c.fg_rid);
    EXPECT_EQ(r.fg_integrity, c.fg_integrity);
    EXPECT_EQ(r.cursor_x, -5);
    EXPECT_EQ(r.cursor_y, 1079);
    EXPECT_EQ(r.verdict, c.verdict);
  }
}

TEST_F(InputDiagnosticsTest, CommandReportIsLoggedAndSerialisedInOrder) {
  LogCapture log;
  inspector_.foreground = ForegroundWindow{900, "Éditeur \"x\"", kHighRid};
  inspector_.cursor = {{10, 20}};
  auto diag = make({42, kHighRid});
  const InputTargetReport r = diag->diagnose_input_target();
  EXPECT_EQ(l07_records(log),
            std::vector<std::string>{
                "WARN tessaline_pro::input_diagnostics: [L07-diag] HOST pid=42 High | FG pid=900 "
                "\"Éditeur \"x\"\" High | curseur=(10,20) | " +
                input_target_verdict(kHighRid, kHighRid)});
  EXPECT_EQ(jsonio::write(r).dump(),
            R"({"host_pid":42,"host_integrity_rid":12288,"host_integrity":"High","fg_pid":900,)"
            R"("fg_title":"Éditeur \"x\"","fg_integrity_rid":12288,"fg_integrity":"High",)"
            R"("cursor_x":10,"cursor_y":20,"verdict":")" +
                input_target_verdict(kHighRid, kHighRid) + "\"}");
}

TEST_F(InputDiagnosticsTest, FreezeVerdictFromScriptedPositions) {
  struct Case {
    std::deque<CursorPoint> positions;
    std::uint64_t injections_during;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{5, 5}},
       0,
       "trajectoire post-blocage (6 points / 40 ms, injections pendant la mesure=0): (5,5) -> "
       "(5,5) -> (5,5) -> (5,5) -> (5,5) -> (5,5) | " +
           std::string(freeze_verdict(0, true))},
      {{{5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {10, 5}},
       0,
       "trajectoire post-blocage (6 points / 40 ms, injections pendant la mesure=0): (5,5) -> "
       "(6,5) -> (7,5) -> (8,5) -> (9,5) -> (10,5) | " +
           std::string(freeze_verdict(0, false))},
      // The middle positions do not count: first and last equal is still.
      {{{5, 5}, {90, 90}, {91, 91}, {92, 92}, {93, 93}, {5, 5}},
       3,
       "trajectoire post-blocage (6 points / 40 ms, injections pendant la mesure=3): (5,5) -> "
       "(90,90) -> (91,91) -> (92,92) -> (93,93) -> (5,5) | " +
           std::string(freeze_verdict(3, true))},
      {{{5, 5}, {5, 6}},
       1,
       "trajectoire post-blocage (6 points / 40 ms, injections pendant la mesure=1): (5,5) -> "
       "(5,6) -> (5,6) -> (5,6) -> (5,6) -> (5,6) | " +
           std::string(freeze_verdict(1, false))},
  };
  EXPECT_EQ(freeze_verdict(0, true),
            "curseur COLLE au meme pixel sans aucune injection — gel reel (aucune source "
            "concurrente detectee)");
  EXPECT_EQ(freeze_verdict(0, false),
            "SOURCE CONCURRENTE PROUVEE — le curseur bouge alors qu'AUCUNE injection n'a eu lieu "
            "(souris physique/touchpad/pilote cote HOTE)");
  EXPECT_EQ(freeze_verdict(2, true),
            "curseur IMMOBILE alors que des injections tombaient — blocage confirme");
  EXPECT_EQ(freeze_verdict(2, false),
            "non concluant — des injections ont eu lieu pendant l'echantillonnage (le mouvement "
            "peut venir de nous)");
  for (const Case& c : cases) {
    std::filesystem::remove(dir_ / "user" / std::string(kCursorFreezeLogName));
    auto diag = make();
    inspector_.cursor = c.positions;
    std::uint64_t reads = 0;
    // The worker's probed moves land between the first and the last sample.
    inspector_.on_cursor_read = [&] {
      if (++reads == 2) {
        for (std::uint64_t i = 0; i < c.injections_during; ++i) diag->note_probed_move();
      }
    };
    diag->note_probed_move();  // before the measure: not counted
    const auto sleeps_before = clock_.sleeps().size();
    diag->diagnose_cursor_freeze();
    inspector_.on_cursor_read = nullptr;
    EXPECT_EQ(clock_.sleeps().size() - sleeps_before, 5u);
    EXPECT_EQ(clock_.sleeps().back(), std::chrono::milliseconds(40));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find("] ") + 2), c.expected);
  }
}

TEST_F(InputDiagnosticsTest, OneFreezeDiagnosisAtATime) {
  std::latch reading(1);
  std::latch release(1);
  inspector_.cursor = {{1, 1}};
  auto diag = make();
  std::atomic<int> reads{0};
  inspector_.on_cursor_read = [&] {
    if (reads.fetch_add(1) == 0) {
      reading.count_down();
      release.wait();
    }
  };
  diag->start_freeze_diagnosis();
  reading.wait();
  diag->start_freeze_diagnosis();  // ignored: the first still runs
  release.count_down();
  diag.reset();  // joins
  EXPECT_EQ(reads.load(), 6);
  EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(InputDiagnosticsTest, SamplerNeedsItsMarkerAndRunsOnce) {
  LogCapture log;
  auto diag = make({42, kMediumRid});
  diag->start_input_diagnostics();
  diag.reset();
  EXPECT_TRUE(l07_records(log).empty());

  mark("machine", kL07DiagMarker);
  std::latch sampling(1);
  std::latch release(1);
  std::latch last_sample(1);
  std::atomic<int> samples{0};
  inspector_.on_foreground = [&] {
    const int n = samples.fetch_add(1);
    if (n == 0) {
      sampling.count_down();
      release.wait();
    }
    if (n == 29) last_sample.count_down();
  };
  inspector_.cursor = {{3, 4}};
  diag = make({42, kMediumRid});
  diag->start_input_diagnostics();
  sampling.wait();
  diag->start_input_diagnostics();
  release.count_down();
  last_sample.wait();  // the fake clock's pauses pass at once
  diag.reset();        // joins the sampler, past its last sample
  EXPECT_EQ(samples.load(), 30);
  const auto records = l07_records(log);
  ASSERT_EQ(records.size(), 33u);
  EXPECT_EQ(records[0],
            "WARN tessaline_pro::input_diagnostics: [L07-diag] demarrage echantillonnage (~60s, "
            "install interactive)");
  EXPECT_EQ(records[1],
            "INFO tessaline_pro::input_diagnostics: [L07-diag] echantillonnage deja en cours — "
            "ignore");
  EXPECT_EQ(records[2],
            "WARN tessaline_pro::input_diagnostics: [L07-diag] #0 HOST pid=42 Medium | FG pid=0 "
            "\"\" illisible | curseur=(3,4) | integrite illisible (host ou fenetre) — inconclusif");
  EXPECT_EQ(records[31].substr(0, 60),
            "WARN tessaline_pro::input_diagnostics: [L07-diag] #29 HOST p");
  EXPECT_EQ(records[32], "WARN tessaline_pro::input_diagnostics: [L07-diag] fin echantillonnage");
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>(30, std::chrono::seconds(2)));
  EXPECT_TRUE(log_lines().empty());  // the sampler never writes cursor-freeze.log
}

}  // namespace
}  // namespace input
