// The asset lookup of the application origin: any URL a page or the browser asks for.
// Oracles: normalising a key twice changes nothing, and a URL is answered with the page it
// names or, failing that, with the main page.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/asset_server.h"
#include "framework/asset_table.h"
#include "framework/origins.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const framework::AssetServer server(framework::embedded_assets(),
                                             "default-src 'self'", [] { return 7; });
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const std::string key = framework::normalize_asset_key(url);
  check(framework::normalize_asset_key(key) == key);
  (void)server.get(url);
  static const bool has_main_page = server.get("index.html").has_value();
  for (const std::string& asked : {std::string(url), std::string(framework::kAppOrigin) + key}) {
    const framework::HttpResponse response = server.serve(asked);
    check(response.status == (has_main_page ? 200 : 500));
    (void)framework::content_type_for(response.body, key);
  }
  return 0;
}
