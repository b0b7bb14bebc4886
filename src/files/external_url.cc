#include "files/external_url.h"

#include <fmt/format.h>

#include <string>

#include "command/args.h"
#include "command/reply.h"
#include "platform/process_runner.h"

namespace files {

bool is_openable_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

Result<void> open_url_in_browser(std::string_view url) {
  if (!is_openable_url(url)) return fail("URL non autorisée (http/https uniquement).");
  auto started = start_detached({"xdg-open", std::string(url)});
  if (!started) {
    return fail(fmt::format("Ouverture du navigateur refusée (code {}).", started.error().code));
  }
  return {};
}

void open_external_url(framework::Invocation inv) {
  command::Args args(inv);
  const auto url = args.required<std::string>("url");
  if (!url) return;
  command::reply(inv, open_url_in_browser(*url));
}

}  // namespace files
