// Serves the application origin from the embedded asset table: path normalisation, fallbacks to
// ".html", "/index.html" and the main page, Brotli decoding per request, the content type, and the
// content-security policy header on HTML pages with the script hashes and fresh nonces.
//
// Thread: any; it reads constant data and allocates its own buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/asset_table.h"

namespace framework {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The marker words the page build writes as nonce attributes; each becomes a fresh nonce.
inline constexpr std::string_view kScriptNonceToken = "__TLP_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNonceToken = "__TLP_STYLE_NONCE__";

class AssetServer {
 public:
  using NonceSource = std::function<std::uint64_t()>;
  AssetServer(const AssetTable& table, std::string csp, NonceSource nonces);

  // The decoded bytes of `key` (normalised first); nothing when absent or undecodable.
  std::optional<std::string> get(std::string_view key) const;
  HttpResponse serve(std::string_view url) const;

 private:
  std::string policy_for(std::string& page) const;

  const AssetTable& table_;
  std::string csp_;
  NonceSource nonces_;
};

// "assets//a.js", "\\assets\\a.js" -> "/assets/a.js"; "." dropped, ".." kept as it is.
std::string normalize_asset_key(std::string_view text);
// By the body's signature, else by the path's ending.
std::string content_type_for(std::string_view body, std::string_view path);
// 8 bytes of the system's random source as one number.
std::uint64_t random_nonce();

}  // namespace framework
