#include "shell/system_languages.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace shell {
namespace {

// "fr_FR.UTF-8@euro" -> "fr-FR"; "" for the C and POSIX locales and for what is not a language.
std::string language_tag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  const bool letters_digits_dashes = std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  return letters_digits_dashes && tag.front() != '-' ? tag : std::string{};
}

// The locale of the messages: the first of these variables that is set and not empty.
std::string messages_locale(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace

std::string accept_languages(const EnvLookup& env) {
  const std::string locale = messages_locale(env);
  const std::string main_tag = language_tag(locale);
  if (main_tag.empty()) return {};
  std::vector<std::string> tags;
  // gettext reads LANGUAGE only when the locale is not C or POSIX, as checked above.
  if (auto list = env("LANGUAGE"); list && !list->empty()) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      tags.push_back(language_tag(rest.substr(0, colon)));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  tags.push_back(main_tag);
  std::vector<std::string> accepted;
  const auto add = [&accepted](const std::string& tag) {
    if (!tag.empty() && std::find(accepted.begin(), accepted.end(), tag) == accepted.end())
      accepted.push_back(tag);
  };
  for (const auto& tag : tags) {
    add(tag);
    add(tag.substr(0, tag.find('-')));
  }
  std::string out;
  for (const auto& tag : accepted) out += (out.empty() ? "" : ",") + tag;
  return out;
}

std::optional<std::string> accept_languages_switch() {
  const std::string list =
      accept_languages([](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      });
  if (list.empty()) return std::nullopt;
  return "--accept-lang=" + list;
}

}  // namespace shell
