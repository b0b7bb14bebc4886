#include "input/desktop_class.h"

#include <gtest/gtest.h>

#include <functional>

#include "input/secure_input_router.h"
#include "input/testing/fake_hid_services.h"
#include "platform/testing/fake_clock.h"
#include "support/temp_dir.h"

namespace input {
namespace {

using namespace std::chrono_literals;

TEST(DesktopClass, FromThePromptScanAndTheInputDesktop) {
  struct Case {
    std::optional<bool> consent;
    InputDesktop desktop;
    DesktopClass want;
  };
  const Case kCases[] = {
      {false, InputDesktop::Default, DesktopClass::LocalDesktop},
      {false, InputDesktop::Winlogon, DesktopClass::SecureDesktop},
      {true, InputDesktop::Winlogon, DesktopClass::Unsupported},
      {true, InputDesktop::Default, DesktopClass::Unsupported},
      {std::nullopt, InputDesktop::Default, DesktopClass::Unsupported},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(classify_input_desktop(c.consent, c.desktop), c.want);
  }
}

class CountingConsentProbe final : public ConsentProbe {
 public:
  explicit CountingConsentProbe(FakeClock& clock) : clock_(clock) {}
  std::optional<bool> answer = false;
  int scans = 0;
  std::chrono::milliseconds takes{0};  // how long a scan takes
  std::optional<bool> is_consent_running() override {
    ++scans;
    clock_.advance(takes);
    return answer;
  }

 private:
  FakeClock& clock_;
};

// Whether it takes a moment or longer than the reuse time (a loaded machine), a scan is reused
// for 100 ms after it ended.
TEST(DesktopClass, PromptScanReusedForLessThan100ms) {
  for (const auto takes : {0ms, 150ms}) {
    SCOPED_TRACE(takes.count());
    FakeClock clock;
    CountingConsentProbe consent(clock);
    consent.takes = takes;
    SystemDesktopProbe probe(consent, clock);
    (void)probe.classify_input_desktop();
    clock.advance(99ms);
    consent.answer = true;
    (void)probe.classify_input_desktop();
    EXPECT_EQ(consent.scans, 1);
    clock.advance(1ms);
    EXPECT_EQ(probe.classify_input_desktop(), DesktopClass::Unsupported);
    EXPECT_EQ(consent.scans, 2);
  }
}

// A process list or a session id that cannot be read is no "no prompt": injection stops.
TEST(DesktopClass, PromptScanFailsClosedOnAnUnreadableProc) {
  struct Case {
    std::string_view name;
    std::function<void(const std::filesystem::path&)> make;
    std::optional<bool> want;
  };
  const auto session = [](const std::filesystem::path& proc, std::string id) {
    std::filesystem::create_directories(proc / "self");
    write_file(proc / "self" / "sessionid", id);
  };
  const auto process = [](const std::filesystem::path& proc, std::string pid, std::string comm) {
    std::filesystem::create_directories(proc / pid);
    write_file(proc / pid / "comm", comm + "\n");
    write_file(proc / pid / "sessionid", "3\n");
  };
  const Case kCases[] = {
      {"no prompt",
       [&](auto& p) {
         session(p, "3\n");
         process(p, "20", "bash");
       },
       false},
      {"a prompt",
       [&](auto& p) {
         session(p, "3\n");
         process(p, "21", "pkexec");
       },
       true},
      {"no /proc", [](auto&) {}, std::nullopt},
      {"no session id", [&](auto& p) { process(p, "20", "bash"); }, std::nullopt},
      {"empty session id",
       [&](auto& p) {
         session(p, "");
         process(p, "20", "bash");
       },
       std::nullopt},
      {"session id not a file",
       [](auto& p) { std::filesystem::create_directories(p / "self" / "sessionid"); },
       std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    c.make(root / "proc");
    ConsentPromptScan scan(root / "proc");
    EXPECT_EQ(scan.is_consent_running(), c.want);
    FakeClock clock;
    SystemDesktopProbe probe(scan, clock);
    if (c.want != false) {
      EXPECT_EQ(probe.classify_input_desktop(), DesktopClass::Unsupported);
    }
  }
}

TEST(DesktopClass, EnsureDefaultDesktop) {
  FakeDesktopProbe probe;
  EXPECT_TRUE(ensure_default_desktop(probe));
  for (auto c : {DesktopClass::SecureDesktop, DesktopClass::Unsupported}) {
    probe.now = c;
    auto r = ensure_default_desktop(probe);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Injection sur le bureau sécurisé refusée.");
  }
}

TEST(SecureInputRouter, RoutesByDesktop) {
  FakeDesktopProbe desktop;
  RecordingSecureInputLink link;
  SecureInputRouter router(desktop, link);
  EXPECT_EQ(router.route(MouseEvent{Click{}}), RouteOutcome::inject_locally());
  EXPECT_EQ(link.closes, 1);
  desktop.now = DesktopClass::Unsupported;
  EXPECT_EQ(router.route(MouseEvent{Click{}}),
            RouteOutcome::refused("Injection refusée : bureau inconnu ou invite UAC active."));
  EXPECT_EQ(link.closes, 2);
  desktop.now = DesktopClass::SecureDesktop;
  EXPECT_EQ(router.route(KeyboardEvent{KeyDown{13}}), RouteOutcome::delivered());
  EXPECT_EQ(link.delivered, std::vector<SecureInputMessage>{KeyboardEvent{KeyDown{13}}});
}

TEST(SecureInputRouter, KeyValidation) {
  const std::string k1024(1024, 'x');
  const auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string four_byte_1000 = repeat("😀", 1000);
  struct Case {
    std::string_view name;
    KeyboardEvent event;
    bool ok;
  };
  const Case kCases[] = {
      {"key code 0", KeyDown{0}, false},
      {"key code 1", KeyUp{1}, true},
      {"key code 254", KeyPress{254}, true},
      {"key code 255", KeyDown{255}, false},
      {"key code 65535", KeyUp{65535}, false},
      {"any character", Char{{U'\U0001F600'}}, true},
      {"1024 characters", Text{k1024}, true},
      {"1025 characters", Text{k1024 + "y"}, false},
      {"1000 characters of 4 bytes", Text{four_byte_1000}, true},
      {"1025 characters of 2 bytes", Text{repeat("é", 1025)}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = validate_secure_key_event(c.event);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().text, "Injection sur le bureau sécurisé refusée.");
    }
  }
}

}  // namespace
}  // namespace input
