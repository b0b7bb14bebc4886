// Real shells (/bin/sh) in real pseudo-terminals, their output through a channel whose sink the
// test reads.
#include "admin/terminal_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <latch>
#include <regex>
#include <thread>

#include "admin/terminal.h"
#include "platform/base64.h"
#include "platform/process_table.h"
#include "platform/serving_thread.h"
#include "platform/testing/fake_clock.h"
#include "command/jit_grant.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace admin {
namespace {

using namespace std::chrono_literals;
using framework::Json;

constexpr auto kPatience = 20s;

// Keeps a terminal's events: the output bytes in order, the size of each data event, the exit.
class EventSink : public framework::ChannelSink {
 public:
  Result<std::size_t> deliver(const std::string&, std::uint64_t, std::uint32_t, std::uint64_t,
                              framework::Reply message, std::function<void()> taken) override {
    const Json json = std::get<Json>(message);
    {
      std::lock_guard lock(mutex_);
      if (json["event"] == "data") {
        auto bytes = base64_decode_strict(json["data"].get<std::string>());
        EXPECT_TRUE(bytes);
        chunks_.push_back(bytes->size());
        output_ += *bytes;
      } else {
        exits_.push_back(json);
      }
    }
    changed_.notify_all();
    taken();
    return json.dump().size();
  }

  // The first match of `pattern` in the output, waiting for it.
  std::smatch wait_for(const std::string& pattern) {
    const std::regex re(pattern);
    std::smatch m;
    std::unique_lock lock(mutex_);
    const bool found = changed_.wait_for(lock, kPatience, [&] {
      seen_ = output_;
      return std::regex_search(seen_, m, re);
    });
    EXPECT_TRUE(found) << "no " << pattern << " in " << output_;
    return m;
  }
  Json wait_exit() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kPatience, [&] { return !exits_.empty(); }));
    return exits_.empty() ? Json() : exits_.front();
  }
  std::vector<std::size_t> chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::string seen_;  // the text the last match points into
  std::vector<std::size_t> chunks_;
  std::vector<Json> exits_;
};

std::vector<ShellCandidate> sh_only() {
  return {{"/bin/sh", "sh"}};
}

struct TerminalRegistryTest : ::testing::Test {
  TempDir dir;
  ScopedEnv env;
  FakeClock clock;
  framework::PageChannels pages;
  std::shared_ptr<EventSink> sink = std::make_shared<EventSink>();
  std::function<std::vector<ShellCandidate>()> shells = sh_only;
  std::unique_ptr<TerminalRegistry> registry;
  // No window armed: the gate allows.
  command::JitGrantTable grant{clock};

  void SetUp() override {
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "machine");
    env.set("HOME", (dir / "home").c_str());
    env.set("TLP_MACHINE_DATA_DIR", (dir / "machine").c_str());
    registry = std::make_unique<TerminalRegistry>(
        clock, [this] { return shells(); }, 100ms);
  }
  void TearDown() override { registry.reset(); }

  framework::Channel channel(std::shared_ptr<framework::ChannelSink> to = nullptr) {
    return pages.make(to ? to : sink, "main", 1, 1);
  }
  Result<void> open(const std::string& id, std::uint16_t cols = 80, std::uint16_t rows = 24) {
    return open_terminal(grant, *registry, {id, "v-1", cols, rows, channel()});
  }
  void type(const std::string& id, const std::string& text) {
    ASSERT_TRUE(write_terminal(grant, *registry, id, base64_encode(text)));
  }
  // terminal.log's events without their time.
  std::vector<std::string> log() {
    std::vector<std::string> events;
    std::ifstream in(dir / "machine/terminal.log");
    for (std::string line; std::getline(in, line);)
      events.push_back(line.substr(line.find("] ") + 2));
    return events;
  }
  // A terminal ends on a thread of its own: its close line comes a moment after the close.
  void wait_log_line(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    const auto logged = [&] {
      const auto events = log();
      return std::ranges::find(events, line) != events.end();
    };
    while (!logged() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }
};

TEST_F(TerminalRegistryTest, OutputArrivesAndTheExitCodeEndsTheTerminal) {
  ASSERT_TRUE(open("t1", 0, 65535));
  type("t1", "echo out-$((40+2))\n");
  sink->wait_for("out-42");
  clock.advance(5s);
  type("t1", "exit 3\n");
  EXPECT_EQ(sink->wait_exit(), (Json{{"event", "exit"}, {"code", 3}}));
  EXPECT_EQ(registry->count(), 0u);
  registry->close("t1");  // gone already: no line
  EXPECT_EQ(log(), (std::vector<std::string>{"open id=t1 viewer=v-1 shell=sh 1x1000",
                                             "exit id=t1 viewer=v-1 dur=5s code=Some(3)"}));
  for (std::size_t size : sink->chunks()) EXPECT_LE(size, kTerminalReadBytes);
}

TEST_F(TerminalRegistryTest, TheNextShellIsTriedWhenOneCannotStart) {
  shells = [] {
    return std::vector<ShellCandidate>{{"/nonexistent/zsh", "zsh"}, {"/bin/sh", "sh"}};
  };
  ASSERT_TRUE(open("t1"));
  EXPECT_EQ(log().at(0), "open id=t1 viewer=v-1 shell=sh 80x24");
  shells = [] { return std::vector<ShellCandidate>{{"/nonexistent/zsh", "zsh"}}; };
  const auto none = open("t2");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "Aucun shell disponible (PowerShell/cmd).");
  EXPECT_EQ(registry->count(), 1u);
}

TEST_F(TerminalRegistryTest, DuplicateBeforeCapAndTheNinthOpen) {
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g", "h"}) ASSERT_TRUE(open(id));
  const auto duplicate = open("a");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text, "Terminal déjà ouvert (identifiant en double).");
  const auto ninth = open("i");
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().text, "Trop de terminaux ouverts sur cet hôte (plafond atteint).");
  registry->close("h");
  EXPECT_TRUE(open("i"));
}

TEST_F(TerminalRegistryTest, TwoOpensRacingForTheLastPlace) {
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g"}) ASSERT_TRUE(open(id));
  // Both opens pass the first check before either starts its shell.
  std::latch both_checked(2);
  shells = [&both_checked] {
    both_checked.arrive_and_wait();
    return sh_only();
  };
  Result<void> x = fail(""), y = fail("");
  std::thread tx([&] { x = open("x"); });
  std::thread ty([&] { y = open("y"); });
  tx.join();
  ty.join();
  ASSERT_NE(x.has_value(), y.has_value());
  const auto& lost = x ? y : x;
  EXPECT_EQ(lost.error().text, "Terminal indisponible (plafond atteint ou identifiant en double).");
  EXPECT_EQ(registry->count(), 8u);
}

TEST_F(TerminalRegistryTest, CloseEndsEveryProcessOfTheSession) {
  ASSERT_TRUE(open("t1"));
  type("t1", "sleep 1000 & echo bg-$! sh-$$\n");
  const auto pids = sink->wait_for(R"(bg-(\d+) sh-(\d+))");
  const auto job = static_cast<std::uint32_t>(std::stoul(pids[1]));
  const auto shell = static_cast<std::uint32_t>(std::stoul(pids[2]));
  {
    // Closed from a thread that serves others (term_close is answered at once): nothing waits.
    const platform::ServingMark serving("the pages' calls");
    registry->close("t1");
  }
  EXPECT_EQ(registry->count(), 0u);
  EXPECT_EQ(sink->wait_exit(), (Json{{"event", "exit"}, {"code", 1}}));
  registry->close("t1");
  wait_log_line("close id=t1 viewer=v-1 dur=0s");
  EXPECT_EQ(log(), (std::vector<std::string>{"open id=t1 viewer=v-1 shell=sh 80x24",
                                             "close id=t1 viewer=v-1 dur=0s"}));
  EXPECT_EQ(session_processes(shell), std::vector<std::uint32_t>{});
  EXPECT_EQ(read_process_session(job), std::nullopt);
}

TEST_F(TerminalRegistryTest, AShellThatExitsTakesItsBackgroundJobsWithIt) {
  ASSERT_TRUE(open("t1"));
  type("t1", "sleep 1000 & echo bg-$!\n");
  const auto job = static_cast<std::uint32_t>(std::stoul(sink->wait_for(R"(bg-(\d+))")[1]));
  type("t1", "exit 0\n");
  EXPECT_EQ(sink->wait_exit(), (Json{{"event", "exit"}, {"code", 0}}));
  EXPECT_EQ(log().back(), "exit id=t1 viewer=v-1 dur=0s code=Some(0)");
  EXPECT_EQ(read_process_session(job), std::nullopt);
}

TEST_F(TerminalRegistryTest, APageThatGoesClosesItsTerminals) {
  ASSERT_TRUE(open("term-1"));
  {
    // The event loop reports the page's going: the shell ends elsewhere.
    const platform::ServingMark serving("the event loop");
    pages.page_changed("main", 2);
  }
  EXPECT_EQ(registry->count(), 0u);
  wait_log_line("close id=term-1 viewer=v-1 dur=0s");
  EXPECT_EQ(log().back(), "close id=term-1 viewer=v-1 dur=0s");
  // The reloaded page starts its ids again.
  EXPECT_TRUE(
      open_terminal(grant, *registry, {"term-1", "v-1", 80, 24, pages.make(sink, "main", 2, 1)}));
}

TEST_F(TerminalRegistryTest, ResizeIsClampedAndSeenByTheShell) {
  ASSERT_TRUE(open("t1"));
  ASSERT_TRUE(registry->resize("t1", clamp_terminal_size(0), clamp_terminal_size(5000)));
  type("t1", "stty size\n");
  sink->wait_for("1000 1\r\n");
  EXPECT_TRUE(registry->resize("unknown", 10, 10));
}

TEST_F(TerminalRegistryTest, AMultiByteCharacterSplitByAReadJoinsUp) {
  // 30,000 three-byte characters written at once: reads of at most 8,192 bytes cut through some.
  // Where a read ends is the kernel's choice, so the file is printed again until one has cut a
  // character; every printing must arrive whole.
  std::string euros = "X";
  for (int i = 0; i < 30000; ++i) euros += "\xe2\x82\xac";
  write_file(dir / "home/euros.txt", euros);
  ASSERT_TRUE(open("t1"));
  const auto cut_a_character = [&] {
    const std::string out = sink->output();
    std::size_t at = 0;
    for (std::size_t size : sink->chunks()) {
      at += size;
      if (at < out.size() && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80) return true;
    }
    return false;
  };
  bool split = false;
  for (int round = 1; round <= 20 && !split; ++round) {
    type("t1", "cat euros.txt; echo; echo END-$((" + std::to_string(round) + "+1000))\n");
    sink->wait_for("END-" + std::to_string(round + 1000));
    const std::string out = sink->output();
    std::size_t printed = 0;
    for (auto at = out.find(euros + "\r\n"); at != std::string::npos;
         at = out.find(euros + "\r\n", at + 1)) {
      ++printed;
    }
    EXPECT_EQ(printed, static_cast<std::size_t>(round));
    split = cut_a_character();
  }
  EXPECT_TRUE(split);
}

TEST_F(TerminalRegistryTest, WritesAreGatedDecodedAndBounded) {
  ASSERT_TRUE(open("t1"));
  EXPECT_TRUE(write_terminal(grant, *registry, "t1", ""));
  EXPECT_TRUE(write_terminal(grant, *registry, "unknown", "YWJj"));
  const auto bad = write_terminal(grant, *registry, "unknown", "YWJ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Entrée invalide.");
  // A program that does not read: the terminal's input queue fills and the write gives up.
  type("t1", "stty -icanon; sleep 1000\n");
  const auto stalled = registry->write("t1", std::string(1 << 20, 'a'));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text, "Écriture : " + os_error_text(EAGAIN));

  ASSERT_TRUE(grant.arm(1, "s", ""));
  const auto gated = write_terminal(grant, *registry, "unknown", "YWJ");
  ASSERT_FALSE(gated);
  EXPECT_EQ(gated.error().text, "Accès JIT expiré — écriture terminal suspendue.");
  const auto refused = open("t2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Accès JIT expiré — ouverture de terminal suspendue.");
  EXPECT_EQ(log().back(), "deny-jit open id=t2 viewer=v-1");
}

// A page that takes messages only once 4 MiB wait: with flow control the waiting bytes never pass
// the bound by more than one message, however fast the shell prints.
class SlowPage : public framework::ChannelSink {
 public:
  ~SlowPage() override { stop(); }
  Result<std::size_t> deliver(const std::string&, std::uint64_t, std::uint32_t, std::uint64_t,
                              framework::Reply message, std::function<void()> taken) override {
    const std::size_t size = std::get<Json>(message).dump().size();
    {
      std::lock_guard lock(mutex_);
      waiting_ += size;
      most_ = std::max(most_, waiting_);
      total_ += size;
      held_.emplace_back(size, std::move(taken));
    }
    cv_.notify_all();
    return size;
  }
  // Takes the held messages whenever the bound is reached, until `bytes` have passed.
  void consume(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    while (total_ < bytes) {
      ASSERT_TRUE(cv_.wait_for(lock, kPatience,
                               [&] { return waiting_ >= framework::kChannelBacklogBytes; }));
      auto held = std::move(held_);
      held_.clear();
      waiting_ = 0;
      lock.unlock();
      for (auto& [size, taken] : held) taken();
      lock.lock();
    }
  }
  void stop() {
    std::vector<std::pair<std::size_t, std::function<void()>>> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& [size, taken] : held) taken();
  }
  std::size_t most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t waiting_ = 0, most_ = 0, total_ = 0;
  std::vector<std::pair<std::size_t, std::function<void()>>> held_;
};

TEST_F(TerminalRegistryTest, YesKeepsTheWaitingOutputBounded) {
  auto page = std::make_shared<SlowPage>();
  ASSERT_TRUE(open_terminal(grant, *registry, {"t1", "v-1", 80, 24, channel(page)}));
  type("t1", "yes\n");
  page->consume(48u << 20);
  const std::size_t one_message = 4 * kTerminalReadBytes / 3 + 64;
  EXPECT_LE(page->most(), framework::kChannelBacklogBytes + one_message);
  registry->close("t1");
  page->stop();
  registry.reset();  // the reader ends although its page took nothing more
}

TEST(LoginShellCandidates, EndWithTheSystemShellsWithoutRepeats) {
  const auto shells = login_shell_candidates();
  ASSERT_GE(shells.size(), 2u);
  EXPECT_EQ(shells.back().path, "/bin/sh");
  EXPECT_EQ(shells.back().label, "sh");
  for (std::size_t i = 0; i < shells.size(); ++i) {
    for (std::size_t j = i + 1; j < shells.size(); ++j) EXPECT_NE(shells[i].path, shells[j].path);
  }
}

TEST(ClampTerminalSize, Table) {
  const std::pair<std::uint16_t, std::uint16_t> kCases[] = {
      {0, 1}, {1, 1}, {80, 80}, {1000, 1000}, {1001, 1000}, {65535, 1000}};
  for (const auto& [in, want] : kCases) EXPECT_EQ(clamp_terminal_size(in), want) << in;
}

}  // namespace
}  // namespace admin
