// Opening a web address in the user's default browser, for the pages (the update banner's
// "Voir"). Only lower-case http:// and https:// addresses are opened; the opener (xdg-open) gets
// the address as its one argument, never through a shell, and is started detached so that the
// browser it opens outlives nothing of ours; its exit is waited for five seconds at most.
//
// Thread: a task of the asynchronous runtime (it starts a child process).
#pragma once

#include <string_view>

#include "framework/invocation.h"
#include "platform/result.h"

namespace files {

// Whether `url` begins with "http://" or "https://" exactly (lower case).
bool is_openable_url(std::string_view url);

// "URL non autorisée (http/https uniquement)." for another address; "Ouverture du navigateur
// refusée (code <n>)." when the opener exits with n (0 for a signal), or 31 when it cannot be
// started. An opener still running after the wait counts as done.
Result<void> open_url_in_browser(std::string_view url);

// Command open_external_url {url}: null once the browser is asked to open the address.
void open_external_url(framework::Invocation inv);

}  // namespace files
