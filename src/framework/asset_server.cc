#include "framework/asset_server.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "framework/encoding.h"
#include "framework/origins.h"
#include "platform/utf8.h"

namespace framework {
namespace {

bool iequal_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::optional<std::string> decode_brotli(std::string_view stream) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (s == nullptr) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t left_in = stream.size();
  std::uint8_t chunk[4096];
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ||
         r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    std::size_t in_step = std::min<std::size_t>(left_in, 4096);
    const std::size_t offered = in_step;
    std::uint8_t* next_out = chunk;
    std::size_t left_out = sizeof chunk;
    r = BrotliDecoderDecompressStream(s, &in_step, &next_in, &left_out, &next_out, nullptr);
    left_in -= offered - in_step;
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - left_out);
    // Input exhausted while the stream wants more: it ends early.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && left_in == 0) break;
  }
  const bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && left_in == 0;
  BrotliDecoderDestroyInstance(s);
  if (!ok) return std::nullopt;
  return out;
}


// Replaces every `token` in `page` by a fresh nonce; the nonces made, in order.
std::vector<std::uint64_t> place_nonces(std::string& page, std::string_view token,
                                        const AssetServer::NonceSource& nonces) {
  std::vector<std::uint64_t> made;
  for (std::size_t at = page.find(token); at != std::string::npos; at = page.find(token, at)) {
    made.push_back(nonces());
    const std::string n = std::to_string(made.back());
    page.replace(at, token.size(), n);
    at += n.size();
  }
  return made;
}

}  // namespace

std::uint64_t random_nonce() {
  std::uint64_t n = 0;
  while (getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) {
  }
  return n;
}

std::string normalize_asset_key(std::string_view text) {
  std::string key = "/";
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == '/' || text[i] == '\\')) ++i;
    std::size_t end = i;
    while (end < text.size() && text[end] != '/' && text[end] != '\\') ++end;
    const std::string_view part = text.substr(i, end - i);
    if (!part.empty() && part != ".") {
      key += part;
      key += '/';
    }
    i = end;
  }
  if (key.size() > 1) key.pop_back();
  return key;
}

std::string content_type_for(std::string_view body, std::string_view path) {
  if (!path.ends_with(".svg")) {
    struct Signature {
      std::string_view magic;
      std::string_view type;
    };
    static constexpr Signature kSignatures[] = {
        {"\x89PNG\r\n\x1a\n", "image/png"},
        {"\xff\xd8\xff", "image/jpeg"},
        {"GIF87a", "image/gif"},
        {"GIF89a", "image/gif"},
        {std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
        {"%PDF-", "application/pdf"},
        {"wOFF", "font/woff"},
        {"wOF2", "font/woff2"},
        {std::string_view("\x00asm", 4), "application/wasm"},
        {"PK\x03\x04", "application/zip"},
        {"\x1f\x8b", "application/gzip"},
        {"#!", "text/x-shellscript"},
    };
    for (const auto& s : kSignatures) {
      if (body.starts_with(s.magic)) return std::string(s.type);
    }
    if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") {
      return "image/webp";
    }
    std::string_view text = body;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
      text.remove_prefix(1);
    }
    if (iequal_prefix(text, "<!doctype html") || iequal_prefix(text, "<html")) return "text/html";
    if (iequal_prefix(text, "<?xml")) return "text/xml";
  }
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  static const std::map<std::string_view, std::string_view> kByExtension = {
      {"css", "text/css"},         {"less", "text/css"},
      {"sass", "text/css"},        {"styl", "text/css"},
      {"csv", "text/csv"},         {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"json", "application/json"}, {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},        {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},  {"svg", "image/svg+xml"},
      {"txt", "text/plain"},       {"png", "image/png"},
  };
  auto it = kByExtension.find(ext);
  return std::string(it == kByExtension.end() ? "text/html" : it->second);
}

AssetServer::AssetServer(const AssetTable& table, std::string csp, NonceSource nonces)
    : table_(table), csp_(std::move(csp)), nonces_(std::move(nonces)) {}

std::optional<std::string> AssetServer::get(std::string_view key) const {
  const std::string k = normalize_asset_key(key);
  auto it = std::lower_bound(table_.assets.begin(), table_.assets.end(), k,
                             [](const EmbeddedAsset& a, const std::string& k) { return a.key < k; });
  if (it == table_.assets.end() || it->key != k) return std::nullopt;
  return decode_brotli(it->brotli);
}

std::string AssetServer::policy_for(std::string& page) const {
  // Directive name -> sources, later directives replacing earlier ones of the same name.
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  std::string_view rest = csp_;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    std::string_view piece = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    if (piece.empty()) continue;
    std::vector<std::string> words;
    for (std::size_t at = 0; at <= piece.size();) {
      const auto blank = piece.find(' ', at);
      const auto word = piece.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at);
      if (!word.empty()) words.emplace_back(word);
      if (blank == std::string_view::npos) break;
      at = blank + 1;
    }
    const std::string name = words.front();
    words.erase(words.begin());
    auto same = std::find_if(directives.begin(), directives.end(),
                             [&](const auto& d) { return d.first == name; });
    if (same != directives.end()) {
      same->second = std::move(words);
    } else {
      directives.emplace_back(name, std::move(words));
    }
  }
  auto extend = [&](const std::string& name, const std::vector<std::uint64_t>& nonces,
                    std::span<const std::string_view> hashes) {
    if (nonces.empty() && hashes.empty()) return;
    auto d = std::find_if(directives.begin(), directives.end(),
                          [&](const auto& x) { return x.first == name; });
    if (d == directives.end()) {
      directives.emplace_back(name, std::vector<std::string>{});
      d = directives.end() - 1;
    }
    if (std::find(d->second.begin(), d->second.end(), "'self'") == d->second.end()) {
      d->second.emplace_back("'self'");
    }
    for (auto n : nonces) d->second.push_back("'nonce-" + std::to_string(n) + "'");
    for (auto h : hashes) d->second.emplace_back(h);
  };
  extend("script-src", place_nonces(page, kScriptNonceToken, nonces_), table_.script_hashes);
  extend("style-src", place_nonces(page, kStyleNonceToken, nonces_), {});
  std::string header;
  for (const auto& [name, sources] : directives) {
    if (!header.empty()) header += "; ";
    header += name;
    for (const auto& s : sources) header += " " + s;
  }
  return header;
}

HttpResponse AssetServer::serve(std::string_view url) const {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path = url.starts_with(kAppOrigin) ? url.substr(kAppOrigin.size()) : "";
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string p = to_valid_utf8(percent_decode(path));
  if (p.empty()) {
    p = "index.html";
  } else if (p.front() == '/') {
    p.erase(0, 1);
  }
  std::optional<std::string> body;
  std::string served;
  for (const std::string& candidate : {p, p + ".html", p + "/index.html", std::string("index.html")}) {
    body = get(candidate);
    if (body) {
      served = normalize_asset_key(candidate);
      break;
    }
  }
  const std::string origin(kAppOrigin);
  if (!body) {
    return HttpResponse{500,
                        {{"Access-Control-Allow-Origin", origin}, {"Content-Type", "text/plain"}},
                        "asset not found: " + p};
  }
  HttpResponse response;
  std::string policy;
  if (served.ends_with(".html") && !csp_.empty()) {
    *body = to_valid_utf8(*body);
    policy = policy_for(*body);
  }
  response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  response.headers.emplace_back("Content-Type", content_type_for(*body, p));
  if (!policy.empty()) response.headers.emplace_back("Content-Security-Policy", policy);
  response.body = std::move(*body);
  return response;
}

}  // namespace framework
