#include "shell/system_languages.h"

#include <gtest/gtest.h>

#include <map>

namespace shell {
namespace {

struct Case {
  std::string_view name;
  std::map<std::string, std::string> env;
  std::string want;
};

TEST(AcceptLanguages, FollowTheLocaleVariablesInGettextOrder) {
  const Case kCases[] = {
      {"no locale", {}, ""},
      {"C and POSIX", {{"LANG", "C.UTF-8"}, {"LC_ALL", "POSIX"}}, ""},
      {"LANG with codeset", {{"LANG", "fr_FR.UTF-8"}}, "fr-FR,fr"},
      {"language alone", {{"LANG", "de"}}, "de"},
      {"modifier dropped", {{"LANG", "sr_RS.UTF-8@latin"}}, "sr-RS,sr"},
      {"LC_MESSAGES over LANG",
       {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "it_IT.UTF-8"}},
       "it-IT,it"},
      {"LC_ALL over all",
       {{"LANG", "en_US"}, {"LC_MESSAGES", "it_IT"}, {"LC_ALL", "pt_BR.UTF-8"}},
       "pt-BR,pt"},
      {"empty LC_ALL skipped", {{"LC_ALL", ""}, {"LANG", "es_ES.UTF-8"}}, "es-ES,es"},
      {"LANGUAGE list first",
       {{"LANGUAGE", "ha:fr_CA"}, {"LANG", "fr_FR.UTF-8"}},
       "ha,fr-CA,fr,fr-FR"},
      {"LANGUAGE ignored under C", {{"LANGUAGE", "fr"}, {"LANG", "C"}}, ""},
      {"empty and repeated entries",
       {{"LANGUAGE", "::de:de_DE:"}, {"LANG", "de_DE.UTF-8"}},
       "de,de-DE"},
      {"no switch text in a tag", {{"LANGUAGE", "fr --x"}, {"LANG", "nl_NL.UTF-8"}}, "nl-NL,nl"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const EnvLookup env = [&c](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(accept_languages(env), c.want);
  }
}

}  // namespace
}  // namespace shell
