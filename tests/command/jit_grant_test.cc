#include "command/jit_grant.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/testing/fake_clock.h"

namespace command {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'700'000'000'000;

TEST(JitGrantTableTest, ArmCases) {
  const JitGrant kPrevious{"prev", "prev-proof", kNow + 60'000};
  struct Case {
    std::string_view name;
    std::uint64_t expiry;
    std::string session_id;
    std::optional<std::string> proof;
    bool ok;
    std::optional<JitGrant> want;
  };
  const Case kCases[] = {
      {"zero clears, even a proof without session", 0, "", "p", true, std::nullopt},
      {"zero clears with a full grant", 0, "s", "p", true, std::nullopt},
      {"proof without session is refused, grant kept", kNow + 5, "", "p", false, kPrevious},
      {"no proof and no session arms", kNow + 5, "", std::nullopt, true,
       JitGrant{"", "", kNow + 5}},
      {"empty proof and no session arms", kNow + 5, "", "", true, JitGrant{"", "", kNow + 5}},
      {"full grant replaces", kNow + 5, "s", "p", true, JitGrant{"s", "p", kNow + 5}},
      {"past expiry is accepted", kNow - 1, "s", std::nullopt, true, JitGrant{"s", "", kNow - 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(kNow);
    JitGrantTable table(clock);
    ASSERT_TRUE(table.arm(kPrevious.expires_at_ms, kPrevious.session_id, kPrevious.proof));
    auto r = table.arm(c.expiry, c.session_id, c.proof);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().text, kJitProofWithoutSession);
    }
    EXPECT_EQ(table.current(), c.want);
  }
}

TEST(JitGrantTableTest, GatesAndStatusAroundTheExpiry) {
  struct Case {
    std::string_view name;
    std::optional<std::uint64_t> expiry;  // nothing: no grant
    bool allows;
    JitStatus status;
  };
  const Case kCases[] = {
      {"no grant", std::nullopt, true, JitStatus{false, false, 0, 0, ""}},
      {"one ms before", kNow + 1, true, JitStatus{true, false, kNow + 1, 1, "s"}},
      {"at the expiry instant", kNow, false, JitStatus{true, true, kNow, 0, "s"}},
      {"after", kNow - 250, false, JitStatus{true, true, kNow - 250, -250, "s"}},
      {"far future clamps", std::numeric_limits<std::uint64_t>::max(), true,
       JitStatus{true, false, std::numeric_limits<std::uint64_t>::max(),
                 std::numeric_limits<std::int64_t>::max(), "s"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(kNow);
    JitGrantTable table(clock);
    if (c.expiry) {
      ASSERT_TRUE(table.arm(*c.expiry, "s", "proof"));
    }
    EXPECT_EQ(table.allows_now(), c.allows);
    EXPECT_EQ(table.status(), c.status);
    EXPECT_EQ(table.refusal("redémarrage suspendu").has_value(), !c.allows);
  }
}

TEST(JitGrantTableTest, ExpiredLongAgoClampsToTheNegativeEnd) {
  FakeClock clock(std::numeric_limits<std::uint64_t>::max());
  JitGrantTable table(clock);
  ASSERT_TRUE(table.arm(1, "s", std::nullopt));
  EXPECT_EQ(table.status().remaining_ms, std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(table.status().expired);
}

TEST(JitGrantTableTest, RefusalTextCarriesTheActionWords) {
  FakeClock clock(kNow);
  JitGrantTable table(clock);
  ASSERT_TRUE(table.arm(kNow + 1000, "s", std::nullopt));
  EXPECT_EQ(table.refusal("ouverture de terminal suspendue"), std::nullopt);
  clock.advance(1000ms);
  EXPECT_EQ(table.refusal("ouverture de terminal suspendue"),
            "Accès JIT expiré — ouverture de terminal suspendue.");
}

TEST(JitGrantTableTest, ExpiryKeepsTheGrantArmedUntilCleared) {
  FakeClock clock(kNow);
  JitGrantTable table(clock);
  ASSERT_TRUE(table.arm(kNow + 10, "s", "p"));
  clock.advance(1h);
  EXPECT_TRUE(table.current().has_value());
  EXPECT_FALSE(table.allows_now());
  table.clear();
  EXPECT_TRUE(table.allows_now());
  EXPECT_EQ(table.status(), JitStatus{});
}

// The input worker and the file intakes hold copies of the grant start-up built: the pages' arm
// and disarm reach them, and request IDs count on from one counter.
TEST(JitGrantTableTest, CopiesShareTheGrantAndTheRequestIds) {
  FakeClock clock(0x1000);
  const JitGrantTable table(clock);
  const JitGrantTable copy = table;
  ASSERT_TRUE(table.arm(1, "s", ""));
  EXPECT_FALSE(copy.allows_now());
  copy.clear();
  EXPECT_TRUE(table.allows_now());
  EXPECT_EQ(table.next_request_id(), "1000-0");
  EXPECT_EQ(copy.next_request_id(), "1000-1");
}

}  // namespace
}  // namespace command
