#include "supervisor/secure_opt_in.h"

#include <gtest/gtest.h>

namespace secure_opt_in {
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

}  // namespace
}  // namespace secure_opt_in
