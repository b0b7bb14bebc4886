#include "session/guest_revoke.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "platform/log.h"

namespace session {
namespace {

constexpr std::string_view kLog = "tessaline_pro::guest_revoke";

const char* env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') return v;
  }
  return nullptr;
}

// libcurl reads only the lower-case http_proxy for plain HTTP; the program honours the usual
// upper-case names too, so the proxy is chosen here.
const char* proxy_for(const std::string& url) {
  const bool https = url.starts_with("https://");
  if (const char* p = https ? env("HTTPS_PROXY", "https_proxy") : env("HTTP_PROXY", "http_proxy")) {
    return p;
  }
  return env("ALL_PROXY", "all_proxy");
}

size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

}  // namespace

std::string guest_revoke_url(std::string api_url) {
  while (!api_url.empty() && api_url.back() == '/') api_url.pop_back();
  return api_url + "/guest/sessions/self";
}

CurlGlobalState::CurlGlobalState() : ready_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

CurlGlobalState::~CurlGlobalState() {
  if (ready_) curl_global_cleanup();
}

long send_guest_revocation(const CurlGlobalState& curl_state, const std::string& api_url,
                           const std::string& host_token) {
  if (!curl_state.ready()) return 0;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return 0;
  const std::string url = guest_revoke_url(api_url);
  const std::string auth = "Authorization: Bearer " + host_token;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, auth.c_str()), &curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(kRevokeTimeLimit.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (const char* proxy = proxy_for(url)) curl_easy_setopt(c, CURLOPT_PROXY, proxy);
  if (curl_easy_perform(c) != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

void revoke_guest_session_on_close(const CurlGlobalState& curl, framework::AppHandle app,
                                   std::optional<command::GuestRevoke> record) {
  if (record) {
    const auto since = std::chrono::steady_clock::now();
    const long status = send_guest_revocation(curl, record->api_url, record->host_token);
    hostlog::info(kLog, "session invitée révoquée (statut {}) en {} ms : fin demandée", status,
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - since)
                      .count());
  }
  app.exit(0);
}

}  // namespace session
