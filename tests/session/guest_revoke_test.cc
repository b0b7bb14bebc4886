#include "session/guest_revoke.h"

#include <gtest/gtest.h>

#include "support/loopback_http_server.h"
#include "support/scoped_env.h"

namespace session {
namespace {

TEST(GuestRevoke, Url) {
  EXPECT_EQ(guest_revoke_url("https://api.example"), "https://api.example/guest/sessions/self");
  EXPECT_EQ(guest_revoke_url("https://api.example///"), "https://api.example/guest/sessions/self");
}

TEST(GuestRevoke, SendsOneDeleteWithTheBearerToken) {
  const CurlGlobalState curl;
  ScopedEnv env;
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    env.set(name, nullptr);
  }
  LoopbackHttpServer server(204);
  EXPECT_EQ(send_guest_revocation(curl, server.url() + "/", "tok-123"), 204);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].path, "/guest/sessions/self");
  EXPECT_NE(reqs[0].headers.find("Authorization: Bearer tok-123"), std::string::npos);
}

TEST(GuestRevoke, GoesThroughTheUpperCaseProxy) {
  const CurlGlobalState curl;
  ScopedEnv env;
  LoopbackHttpServer proxy(204);
  env.set("HTTP_PROXY", proxy.url().c_str());
  env.set("http_proxy", nullptr);
  EXPECT_EQ(send_guest_revocation(curl, "http://api.invalid", "t"), 204);
  const auto reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "http://api.invalid/guest/sessions/self");
}

}  // namespace
}  // namespace session
