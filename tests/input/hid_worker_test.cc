#include "input/hid_worker.h"

#include <gtest/gtest.h>

#include "input/testing/fake_hid_services.h"
#include "input/testing/fake_injection_backend.h"
#include "platform/testing/fake_clock.h"
#include "support/log_capture.h"

namespace input {
namespace {

using namespace std::chrono_literals;
using Entries = std::vector<std::pair<AuditKind, std::string>>;

class HidWorkerTest : public testing::Test {
 protected:
  void handle(HidCommand command) { worker_.handle(command); }
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& r : log_.records()) {
      if (r.starts_with("WARN ")) out.push_back(r);
    }
    return out;
  }

  LogCapture log_;
  FakeClock clock_;
  FakeInjectionBackend backend_;
  FakeDesktopProbe desktop_;
  InjectorState state_;
  RecordingSecureInputLink link_;
  SecureInputRouter router_{desktop_, link_};
  RecordingHidAudit audit_;
  FakeCursorProbe probe_;
  LocalInjector injector_{backend_, desktop_, state_};
  bool allowed_ = true;
  HidQueue queue_;
  HidWorker worker_{queue_, {injector_, state_, router_, desktop_, audit_, probe_, clock_, [this] {
                               return allowed_;
                             }}};
};

TEST_F(HidWorkerTest, ExpiredGrantDropsQueuedInputButNotReleases) {
  allowed_ = false;
  state_.note_key_injected(KeyDown{0x41});
  handle(MouseCommand{Click{}});
  handle(KeyCommand{KeyDown{0x42}});
  handle(TextCommand{"secret"});
  EXPECT_TRUE(backend_.sends.empty());
  EXPECT_TRUE(audit_.entries.empty());
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{
                "WARN tessaline_pro::hid: accès JIT expiré entre le dépôt et l'injection — clic "
                "abandonné",
                "WARN tessaline_pro::hid: accès JIT expiré entre le dépôt et l'injection — "
                "clavier abandonné",
                "WARN tessaline_pro::hid: accès JIT expiré entre le dépôt et l'injection — texte "
                "abandonné"}));

  handle(ReleaseKeyCommand{0x41});
  ASSERT_EQ(backend_.sends.size(), 1u);
  EXPECT_EQ(backend_.sends[0], (std::vector<InputRecord>{KeyInput{0x41, 0, key_flag::kKeyUp}}));
  EXPECT_TRUE(state_.pressed_keys().empty());
}

TEST_F(HidWorkerTest, PointerAuditTextsAtTheLastPosition) {
  handle(MouseCommand{MoveAbsolute{640, 480}});
  handle(MouseCommand{Click{MouseButton::Left}});
  handle(MouseCommand{Move{10, -30}});
  handle(MouseCommand{ButtonDown{MouseButton::Right}});
  handle(MouseCommand{ButtonUp{MouseButton::Right}});
  handle(MouseCommand{Wheel{120}});
  handle(MouseCommand{DoubleClick{MouseButton::Middle}});
  EXPECT_EQ(audit_.entries, (Entries{{AuditKind::Pointer, "left click 640,480"},
                                     {AuditKind::Pointer, "right down 650,450"},
                                     {AuditKind::Pointer, "middle dblclick 650,450"}}));
  EXPECT_EQ(backend_.sends.size(), 7u);
}

TEST_F(HidWorkerTest, KeyboardAuditTextsAndSwitchOff) {
  handle(KeyCommand{KeyDown{65}});
  handle(KeyCommand{KeyUp{65}});
  handle(KeyCommand{KeyPress{13}});
  handle(KeyCommand{Char{{U'é'}}});
  handle(KeyCommand{Text{"ab"}});
  handle(TextCommand{"Bonjour"});
  EXPECT_EQ(audit_.entries, (Entries{{AuditKind::KeyboardAndText, "keydown vk=65"},
                                     {AuditKind::KeyboardAndText, "keyup vk=65"},
                                     {AuditKind::KeyboardAndText, "keypress vk=13"},
                                     {AuditKind::KeyboardAndText, "char é"},
                                     {AuditKind::KeyboardAndText, "text ab"},
                                     {AuditKind::KeyboardAndText, "text Bonjour"}}));
  audit_.on = false;
  audit_.entries.clear();
  handle(MouseCommand{Click{}});
  handle(TextCommand{"x"});
  EXPECT_TRUE(audit_.entries.empty());
}

TEST_F(HidWorkerTest, DesktopTurnedSecureAfterInjectionRedactsTheAudit) {
  // Routing, the typing of the one character, then the audit's own question.
  desktop_.next = {DesktopClass::LocalDesktop, DesktopClass::LocalDesktop,
                   DesktopClass::SecureDesktop};
  handle(TextCommand{"a"});
  EXPECT_EQ(audit_.entries, (Entries{{AuditKind::KeyboardAndText, "secure-desktop [redacted]"}}));
}

TEST_F(HidWorkerTest, DesktopTurnedSecureBeforeInjectionRefusesIt) {
  desktop_.next = {DesktopClass::LocalDesktop, DesktopClass::SecureDesktop};
  handle(MouseCommand{Click{}});
  EXPECT_TRUE(backend_.sends.empty());
  EXPECT_TRUE(audit_.entries.empty());
  EXPECT_EQ(warnings(), std::vector<std::string>{"WARN tessaline_pro::hid: injection souris clic "
                                                 "a échoué: Injection sur le bureau sécurisé "
                                                 "refusée."});
}

TEST_F(HidWorkerTest, SecureDesktopRoutes) {
  desktop_.now = DesktopClass::SecureDesktop;
  handle(MouseCommand{Click{}});
  handle(MouseCommand{ButtonUp{}});
  handle(KeyCommand{KeyDown{65}});
  handle(TextCommand{"mot de passe"});
  EXPECT_TRUE(backend_.sends.empty());
  ASSERT_EQ(link_.delivered.size(), 4u);
  EXPECT_EQ(link_.delivered[3], SecureInputMessage(KeyboardEvent(Text{"mot de passe"})));
  EXPECT_EQ(audit_.entries, (Entries{{AuditKind::Pointer, "secure-desktop [redacted]"},
                                     {AuditKind::KeyboardAndText, "secure-desktop [redacted]"},
                                     {AuditKind::KeyboardAndText, "secure-desktop [redacted]"}}));

  link_.outcome = RouteOutcome::refused("Helper d'entrée sécurisé indisponible.");
  handle(MouseCommand{Click{}});
  desktop_.now = DesktopClass::Unsupported;
  handle(KeyCommand{KeyDown{65}});
  EXPECT_EQ(link_.closes, 1);
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "WARN tessaline_pro::hid: injection sur bureau sécurisé a échoué : "
                            "Helper d'entrée sécurisé indisponible.",
                            "WARN tessaline_pro::hid: injection sur bureau sécurisé a échoué : "
                            "Injection refusée : bureau inconnu ou invite UAC active."}));
  handle(SecureReleaseAllCommand{});
  EXPECT_EQ(link_.releases, 1);
}

TEST_F(HidWorkerTest, PressedKeysFollowSuccessfulInjections) {
  handle(KeyCommand{KeyDown{0x41}});
  handle(KeyCommand{KeyDown{0x41}});
  EXPECT_EQ(state_.pressed_keys(), std::vector<std::uint16_t>{0x41});
  backend_.accept = 0;
  handle(KeyCommand{KeyUp{0x41}});
  EXPECT_EQ(state_.pressed_keys(), std::vector<std::uint16_t>{0x41});
  handle(ReleaseKeyCommand{0x41});
  EXPECT_EQ(state_.pressed_keys(), std::vector<std::uint16_t>{0x41});
  backend_.accept.reset();
  handle(ReleaseKeyCommand{0x41});
  EXPECT_TRUE(state_.pressed_keys().empty());
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "WARN tessaline_pro::hid: injection clavier a échoué: SendInput "
                            "failed for key up, returned 0",
                            "WARN tessaline_pro::hid: release_all_keys: relâchement a échoué: "
                            "SendInput failed for key up, returned 0"}));
}

TEST_F(HidWorkerTest, FailedPointerInjectionKeepsThePosition) {
  handle(MouseCommand{MoveAbsolute{10, 20}});
  backend_.accept = 0;
  handle(MouseCommand{MoveAbsolute{500, 600}});
  EXPECT_EQ(state_.pointer_position(), (PointerPosition{10, 20}));
  backend_.accept = 1;
  handle(MouseCommand{Click{}});
  EXPECT_TRUE(audit_.entries.empty());
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "WARN tessaline_pro::hid: injection souris move_absolu a échoué: "
                            "SendInput failed, returned 0",
                            "WARN tessaline_pro::hid: injection souris clic a échoué: SendInput "
                            "failed for click, returned 1"}));
}

TEST_F(HidWorkerTest, SlowInjectionFromTwoSeconds) {
  backend_.on_send = [this] { clock_.advance(2500ms); };
  handle(KeyCommand{KeyDown{65}});
  backend_.on_send = [this] { clock_.advance(1999ms); };
  handle(KeyCommand{KeyUp{65}});
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "WARN tessaline_pro::hid: injection HID lente : clavier a pris 2500 "
                            "ms (SendInput a bloqué le fil d'injection — l'hôte reste vivant)"});
}

TEST_F(HidWorkerTest, ArmedProbeWritesRefusedAndSlowInjections) {
  probe_.is_armed = true;
  probe_.cursor = {7, 8};
  probe_.under_cursor = WindowHang::Hung;
  backend_.on_send = [this] { clock_.advance(3000ms); };
  backend_.accept = 0;
  handle(MouseCommand{Click{}});
  const std::string tail =
      " | SOUS le curseur: process=\"app\" integrite=Medium classe=\"AppWindow\" "
      "titre=\"Titre\" | clip=aucun";
  EXPECT_EQ(probe_.lines,
            (std::vector<std::string>{
                "INJECTION LENTE — event=clic duree=3000ms curseur=(7,8) | fenetre_bloquee: "
                "sous_curseur=OUI premier_plan=?" +
                    tail,
                "SENDINPUT REFUSE — event=clic erreur=\"SendInput failed for click, returned 0\" "
                "curseur=(7,8)" +
                    tail}));
}

}  // namespace
}  // namespace input
