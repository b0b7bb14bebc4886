#include "input/cursor_probe.h"

#include <gtest/gtest.h>

#include "input/testing/fake_hid_services.h"
#include "platform/testing/fake_clock.h"

namespace input {
namespace {

using namespace std::chrono_literals;

class CursorProbeTest : public testing::Test {
 protected:
  void move(std::int32_t x, std::int32_t y) { check_.before_absolute_move(x, y, probe_, clock_); }
  std::vector<std::string> lines_starting(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& l : probe_.lines) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

  FakeClock clock_;
  FakeCursorProbe probe_;
  CursorProbeCheck check_;
};

TEST_F(CursorProbeTest, GapOfFourIsHonouredFiveIsBlocked) {
  probe_.cursor = {0, 0};
  move(100, 100);
  EXPECT_EQ(probe_.lines, std::vector<std::string>{"resume — injections honorees=0 bloquees=0 "
                                                   "non-concluantes=0 reference-perimee=0"});
  clock_.advance(300ms);
  probe_.cursor = {103, 98};
  move(200, 200);
  EXPECT_TRUE(lines_starting("INJECTION").empty());
  clock_.advance(300ms);
  probe_.cursor = {206, 200};
  move(300, 300);
  EXPECT_EQ(lines_starting("INJECTION"),
            std::vector<std::string>{
                "INJECTION NON HONOREE — cible=(200,200) obtenue=(206,200) ecart=6px apres 300ms"
                " | SOUS le curseur: process=\"app\" integrite=Medium classe=\"AppWindow\" "
                "titre=\"Titre\" | clip=aucun | cumul honorees=1 bloquees=1"});
  EXPECT_EQ(probe_.freeze_diagnoses, 1);
  EXPECT_EQ(probe_.probed_moves, 3);
}

TEST_F(CursorProbeTest, TooSoonOrTooLateIsNoVerdict) {
  probe_.cursor = {999, 999};
  move(0, 0);
  clock_.advance(7ms);
  move(0, 0);
  clock_.advance(2001ms);
  move(0, 0);
  clock_.advance(8000ms);
  move(0, 0);  // 10 s after the first summary
  ASSERT_EQ(lines_starting("resume").size(), 2u);
  EXPECT_EQ(lines_starting("resume").back(),
            "resume — injections honorees=0 bloquees=0 non-concluantes=1 reference-perimee=2");
}

TEST_F(CursorProbeTest, BlockedBurstWritesFifteenLinesThenOneEvery500ms) {
  probe_.cursor = {-50, -50};  // never where the moves go
  move(0, 0);
  for (int i = 1; i <= 20; ++i) {
    clock_.advance(100ms);
    move(i, i);
  }
  const auto lines = lines_starting("INJECTION NON HONOREE");
  // Verdicts 1 to 15 write; 16 to 19 fall within 500 ms of the 15th; the 20th is 500 ms after it.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_NE(lines.back().find("cible=(19,19)"), std::string::npos);
  EXPECT_EQ(probe_.freeze_diagnoses, 1);

  clock_.advance(2001ms);
  move(0, 0);
  EXPECT_EQ(lines_starting("INJECTION NON HONOREE").size(), 16u);  // stale: no verdict
  // More than 2 s after the last line: a new burst.
  clock_.advance(100ms);
  move(1, 1);
  EXPECT_EQ(lines_starting("INJECTION NON HONOREE").size(), 17u);
  EXPECT_EQ(probe_.freeze_diagnoses, 2);
}

}  // namespace
}  // namespace input
