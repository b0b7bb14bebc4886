#include "audio/process_exclusion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/proc_fixture.h"

namespace audio {
namespace {

using ::testing::Contains;

constexpr std::uint32_t kOwn = 100;

TEST(FindWebviewBrowserPid, DirectChildByNameIgnoringAsciiCase) {
  struct Case {
    std::string name;
    std::vector<ProcessEntry> processes;  // pid, parent, image
    std::uint32_t want;
  };
  const Case kCases[] = {
      {"exact name", {{"x", 150, 1}, {"chromium", 160, kOwn}}, 160},
      {"other case", {{"CHROMium", 160, kOwn}}, 160},
      {"grandchild only", {{"sh", 150, kOwn}, {"chromium", 170, 150}}, kOwn},
      {"first of two in pid order", {{"chromium", 210, kOwn}, {"Chromium", 180, kOwn}}, 180},
      {"no child", {}, kOwn},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProcFixture proc;
    proc.add(kOwn, 1, "tessaline-fieldassist");
    for (const auto& p : c.processes) proc.add(p.pid, p.parent_pid, p.image_name);
    EXPECT_EQ(find_webview_browser_pid(kOwn, "chromium", proc.snapshot()), c.want);
  }
}

TEST(FindWebviewBrowserPid, LogsTheChoice) {
  ProcFixture proc;
  proc.add(kOwn, 1, "tessaline-fieldassist");
  proc.add(160, kOwn, "chromium");
  LogCapture log;
  (void)find_webview_browser_pid(kOwn, "chromium", proc.snapshot());
  (void)find_webview_browser_pid(kOwn, "chromium", {});
  EXPECT_THAT(log.records(), Contains("INFO tessaline_pro::audio::wasapi: audio: exclusion "
                                      "loopback ciblée sur le navigateur WebView2 (pid 160)"));
  EXPECT_THAT(log.records(),
              Contains("WARN tessaline_pro::audio::wasapi: audio: navigateur WebView2 introuvable "
                       "— exclusion sur notre propre pid (larsen possible)"));
}

TEST(ProcessExclusion, MonitoredInputsOfAListing) {
  // Our program 100, its browser 160 with the audio service 170 and a renderer 171 under a zygote
  // 165; another application 300 with a helper 310.
  const std::vector<ProcessEntry> snapshot = {{"tessaline-fieldassist", 100, 1},
                                              {"chromium", 160, 100},
                                              {"chromium", 165, 160},
                                              {"chromium", 170, 160},
                                              {"chromium", 171, 165},
                                              {"player", 300, 1},
                                              {"helper", 310, 300}};
  constexpr std::uint32_t kSink = 0;
  struct Case {
    std::string name;
    SinkInput input;
    bool want;
  };
  const Case kCases[] = {
      {"the browser's audio service", {1, kSink, 170}, false},
      {"a renderer deeper in the tree", {2, kSink, 171}, false},
      {"the browser itself", {3, kSink, 160}, false},
      {"another application", {4, kSink, 300}, true},
      {"its helper", {5, kSink, 310}, true},
      {"a process that has gone", {6, kSink, 999}, true},
      {"no process id", {7, kSink, std::nullopt}, true},
      {"another sink", {8, 1, 300}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_monitored(c.input, kSink, 160, snapshot), c.want);
  }
}

TEST(ProcessExclusion, ParentLoopEndsTheWalk) {
  const std::vector<ProcessEntry> loop = {{"a", 5, 6}, {"b", 6, 5}};
  EXPECT_FALSE(in_process_tree(5, 7, loop));
  EXPECT_TRUE(in_process_tree(5, 6, loop));
}

}  // namespace
}  // namespace audio
