// The languages of the person's system, from the locale variables, for the browser: Chromium on
// Linux takes its own interface language from them, but reports them to pages only when it has
// that language's resources; the pages choose among their own fifty tables from what the browser
// reports. So the program hands the browser the system's languages as its accepted languages.
//
// Thread: the main thread, at start-up. No lock, no log.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The value of an environment variable, or none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The accepted-languages list ("fr-FR,fr", "ha,fr-CA,fr") for the locale that the variables
// name, in gettext's order: LANGUAGE (a colon-separated list, used unless the locale is C or
// POSIX), then the first set of LC_ALL, LC_MESSAGES and LANG. Each entry loses its codeset and
// modifier ("sr_RS.UTF-8@latin" is "sr-RS"), and a regional entry is followed by its language
// alone when the list does not hold it yet. Empty for the C and POSIX locales and no locale.
std::string accept_languages(const EnvLookup& env);

// "--accept-lang=<list>" for the running process's environment, or none when the list is empty.
std::optional<std::string> accept_languages_switch();

}  // namespace shell
