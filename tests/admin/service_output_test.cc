#include "admin/service_output.h"

#include <gtest/gtest.h>

#include <string>

namespace admin {
namespace {

TEST(ParseServiceActionOutput, Table) {
  struct Case {
    std::string_view name;
    std::string output;
    std::string want;  // "ok" or the error text
  };
  const Case kCases[] = {
      {"ok between line ends", "\r\nok\r\n", "ok"},
      {"error message trimmed", "TLP_SVC_ERR:  Accès refusé \n", "Accès refusé"},
      {"bare error marker", "TLP_SVC_ERR:", "Échec de l'action sur le service Spooler."},
      {"error marker and blanks", "TLP_SVC_ERR:   ", "Échec de l'action sur le service Spooler."},
      {"capitals", "OK", "Réponse inattendue de l'hôte pour le service Spooler."},
      {"empty", "", "Réponse inattendue de l'hôte pour le service Spooler."},
      {"error wins over an earlier ok", "ok\nTLP_SVC_ERR:boom", "boom"},
      {"error wins over a later ok", "TLP_SVC_ERR:boom\nok", "boom"},
      {"message cut to 200 characters",
       "TLP_SVC_ERR:" + std::string(150, 'x') + std::string(100, 'y'),
       std::string(150, 'x') + std::string(50, 'y')},
      {"cut counts characters",
       "TLP_SVC_ERR:" +
           [] {
             std::string s;
             for (int i = 0; i < 210; ++i) s += "é";
             return s;
           }(),
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "é";
         return s;
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_service_action_output(c.output, "Spooler");
    EXPECT_EQ(got ? std::string("ok") : got.error().text, c.want);
  }
}

TEST(ParseStartModeOutput, Table) {
  struct Case {
    std::string_view name;
    std::string_view output;
    std::string want;  // "previous/startup" (previous "-" when none) or the error text
  };
  const Case kCases[] = {
      {"auto before", "TLP_SVC_RC:0:Auto", "automatic/manual"},
      {"automatic before", "TLP_SVC_RC:0:Automatic\r\n", "automatic/manual"},
      {"disabled before, blanks", "TLP_SVC_RC: +0 : Disabled ", "disabled/manual"},
      {"boot before", "TLP_SVC_RC:0:Boot", "-/manual"},
      {"no previous part", "TLP_SVC_RC:0", "-/manual"},
      {"previous is case-sensitive", "TLP_SVC_RC:0:manual", "-/manual"},
      {"warnings before the marker", "AVERTISSEMENT : x\nTLP_SVC_RC:0:Manual", "manual/manual"},
      {"access denied", "TLP_SVC_RC:2:Auto",
       "Accès refusé : Windows interdit de modifier le service Spooler."},
      {"locked", "TLP_SVC_RC:11:Auto",
       "Base des services verrouillée : réessayez dans un instant."},
      {"deleting", "TLP_SVC_RC:16:Auto", "Le service Spooler est en cours de suppression."},
      {"other code", "TLP_SVC_RC:22:Manual",
       "Windows a refusé la modification du service Spooler (code 22)."},
      {"negative", "TLP_SVC_RC:-1:Auto", "Réponse inattendue de l'hôte pour le service Spooler."},
      {"empty code", "TLP_SVC_RC::Auto", "Réponse inattendue de l'hôte pour le service Spooler."},
      {"lone plus", "TLP_SVC_RC:+:Auto", "Réponse inattendue de l'hôte pour le service Spooler."},
      {"two plus", "TLP_SVC_RC:++0:Auto", "Réponse inattendue de l'hôte pour le service Spooler."},
      {"overflow", "TLP_SVC_RC:4294967296:Auto",
       "Réponse inattendue de l'hôte pour le service Spooler."},
      {"largest code", "TLP_SVC_RC:4294967295:Auto",
       "Windows a refusé la modification du service Spooler (code 4294967295)."},
      {"not found", "TLP_SVC_NOTFOUND", "Service introuvable : Spooler."},
      {"error", "TLP_SVC_ERR: boom ", "boom"},
      {"bare error", "TLP_SVC_ERR:", "Échec de la modification du service Spooler."},
      {"unknown marker first", "TLP_SVC_X\nTLP_SVC_RC:0:Manual",
       "Réponse inattendue de l'hôte pour le service Spooler."},
      {"marker of 8 bytes", "TLP_SVC_", "Réponse inattendue de l'hôte pour le service Spooler."},
      {"no marker", "ok", "Réponse inattendue de l'hôte pour le service Spooler."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_start_mode_output(c.output, "Spooler", 1);
    EXPECT_EQ(got ? got->previous.value_or("-") + "/" + got->startup : got.error().text, c.want);
  }
}

TEST(ParseStartModeOutput, StartupIsTheRequestedMode) {
  for (std::uint8_t mode = 0; mode < 3; ++mode) {
    const auto got = parse_start_mode_output("TLP_SVC_RC:0:Manual", "x", mode);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->startup, start_mode_word(mode));
  }
  EXPECT_EQ(jsonio::write(ServiceStartupChange{std::nullopt, "disabled"}).dump(),
            R"({"previous":null,"startup":"disabled"})");
}

}  // namespace
}  // namespace admin
