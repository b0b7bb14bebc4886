#include "framework/asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <map>

#include "framework/chromium/asset_worker.h"
#include "platform/base64.h"

namespace framework {
namespace {

std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const std::string kIndex = "<!doctype html><html><body>main</body></html>";
const std::string kChat = "<!doctype html><html><body>chat</body></html>";
const std::string kNonced =
    "<!doctype html><script nonce=\"__TLP_SCRIPT_NONCE__\"></script>"
    "<script nonce=\"__TLP_SCRIPT_NONCE__\"></script>";
const std::string kScript = "console.log('main');";
const std::string kLargeScript = "// " + std::string(100 * 1024, 'x') + "\nconsole.log('large');";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
const std::string kLinking =
    "<!doctype html><script type=\"module\" src=\"/assets/main-x.js\"></script>"
    "<link rel=\"modulepreload\" href=\"/assets/large-x.js\"><link rel=\"icon\" href=\"/brand-icon.png\"><link rel=\"modulepreload\" href=\"/gone.js\">";
const std::string kCsp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline';";

// Owns the compressed bytes the table points into.
struct TestTable {
  std::deque<std::string> streams;
  std::vector<EmbeddedAsset> assets;
  std::vector<std::string_view> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  AssetTable table;

  explicit TestTable(bool with_index = true) {
    std::map<std::string, std::string> files = {
        {"/chat.html", brotli(kChat)},
        {"/nonced.html", brotli(kNonced)},
        {"/linking.html", brotli(kLinking)},
        {"/assets/main-x.js", brotli(kScript)},
        {"/assets/large-x.js", brotli(kLargeScript)},
        {"/brand-icon.png", brotli(kPng)},
        {"/logo.svg", brotli(kSvg)},
        // A stream cut short: it must count as missing.
        {"/assets/corrupt.js", brotli(kScript).substr(0, 5)},
    };
    if (with_index) files["/index.html"] = brotli(kIndex);
    for (auto& [key, stream] : files) {
      streams.push_back(key);
      const std::string_view k = streams.back();
      streams.push_back(stream);
      assets.push_back({k, streams.back()});
    }
    table = AssetTable{assets, hashes};
  }
};

std::uint64_t counting_nonce() {
  static std::uint64_t n = 100;
  return ++n;
}

std::string header_of(const HttpResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<none>";
}

TEST(NormalizeAssetKey, Table) {
  const std::pair<const char*, const char*> kCases[] = {
      {"assets/main.js", "/assets/main.js"}, {"/assets//main.js", "/assets/main.js"},
      {"\\assets\\main.js", "/assets/main.js"}, {"./a/./b", "/a/b"},
      {"a/../b", "/a/../b"}, {"", "/"}, {"/", "/"}, {"dir/", "/dir"},
  };
  for (const auto& [in, want] : kCases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize_asset_key(in), want);
  }
}

TEST(AssetServer, ServingTable) {
  TestTable t;
  AssetServer server(t.table, kCsp, counting_nonce);
  struct Case {
    const char* url;
    int status;
    std::string body;
    const char* type;
    bool csp;
  };
  const Case kCases[] = {
      {"http://app.localhost", 200, kIndex, "text/html", true},
      {"http://app.localhost/", 200, kIndex, "text/html", true},
      {"http://app.localhost/index.html?x=1#y", 200, kIndex, "text/html", true},
      {"http://app.localhost/chat", 200, kChat, "text/html", true},
      {"http://app.localhost/chat/", 200, kChat, "text/html", true},
      {"http://app.localhost/assets/main%2Dx.js", 200, kScript, "text/javascript", false},
      {"http://app.localhost/missing.js", 200, kIndex, "text/html", true},
      {"http://app.localhost/assets/corrupt.js", 200, kIndex, "text/html", true},
      {"http://app.localhost/brand-icon.png", 200, kPng, "image/png", false},
      {"http://app.localhost/logo.svg", 200, kSvg, "image/svg+xml", false},
      {"http://elsewhere.test/chat.html", 200, kIndex, "text/html", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const HttpResponse r = server.serve(c.url);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(header_of(r, "Content-Type"), c.type);
    EXPECT_EQ(header_of(r, "Access-Control-Allow-Origin"), "http://app.localhost");
    EXPECT_EQ(header_of(r, "Content-Security-Policy") != "<none>", c.csp);
  }
}

TEST(AssetServer, PolicyCarriesTheScriptHashesAfterSelf) {
  TestTable t;
  AssetServer server(t.table, kCsp, counting_nonce);
  const std::string csp = header_of(server.serve("http://app.localhost/"), "Content-Security-Policy");
  EXPECT_EQ(csp,
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' "
            "'unsafe-inline'");
}

TEST(AssetServer, EachNonceTokenGetsItsOwnNonce) {
  TestTable t;
  AssetServer server(t.table, kCsp, counting_nonce);
  const HttpResponse r = server.serve("http://app.localhost/nonced.html");
  const std::string csp = header_of(r, "Content-Security-Policy");
  EXPECT_EQ(r.body.find("__TLP_SCRIPT_NONCE__"), std::string::npos);
  const auto first = r.body.find("nonce=\"") + 7;
  const std::string n1 = r.body.substr(first, r.body.find('"', first) - first);
  const auto second = r.body.find("nonce=\"", first) + 7;
  const std::string n2 = r.body.substr(second, r.body.find('"', second) - second);
  EXPECT_NE(n1, n2);
  EXPECT_NE(csp.find("script-src 'self' 'nonce-" + n1 + "' 'nonce-" + n2 + "' 'sha256-AAA='"),
            std::string::npos)
      << csp;
}

TEST(AssetServer, WithoutAnyPageTheAnswerIs500) {
  TestTable t(false);
  AssetServer server(t.table, kCsp, counting_nonce);
  const HttpResponse r = server.serve("http://app.localhost/missing");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: missing");
  EXPECT_EQ(header_of(r, "Content-Type"), "text/plain");
}

// The table compiled into the program: one hash per script, each the SHA-256 of the bytes served.
TEST(EmbeddedAssets, ScriptHashesMatchTheServedBytes) {
  AssetServer server(embedded_assets(), kCsp, counting_nonce);
  std::vector<std::string> want;
  std::vector<std::string> names;
  for (const auto& a : embedded_assets().assets) {
    if (!a.key.ends_with(".js")) continue;
    auto bytes = server.get(a.key);
    ASSERT_TRUE(bytes) << a.key;
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(bytes->data(), bytes->size(), digest, &size, EVP_sha256(), nullptr);
    names.emplace_back(a.key);
    want.push_back("'sha256-" +
                   base64_encode({reinterpret_cast<const char*>(digest), size}) + "'");
  }
  ASSERT_FALSE(want.empty());
  std::vector<std::string> got(embedded_assets().script_hashes.begin(),
                               embedded_assets().script_hashes.end());
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  ASSERT_TRUE(server.get("/index.html"));
}

}  // namespace
}  // namespace framework

namespace framework {
namespace {

// The worker keeps what is the same each time and makes what the first page links to ahead: the
// answers must still be exactly the server's, in the order asked, with fresh nonces on every page.
TEST(AssetWorker, AnswersAsTheServerDoesWhateverItKeeps) {
  TestTable t;
  AssetServer server(t.table, kCsp, counting_nonce);
  std::mutex mutex;
  std::condition_variable made;
  int ready = 0;
  AssetWorker worker(server, "http://app.localhost/linking.html", [&] {
    std::lock_guard lock(mutex);
    ++ready;
    made.notify_all();
  });
  const std::vector<std::string> urls = {
      "http://app.localhost/assets/main-x.js",       "http://app.localhost/nonced.html",
      "http://app.localhost/assets/main-x.js?v=2",   "http://app.localhost/nonced.html",
      "http://app.localhost/brand-icon.png",         "http://app.localhost/gone.js",
      "http://app.localhost/logo.svg",               "http://app.localhost/logo.svg",
      "http://app.localhost/assets/large-x.js",      "http://app.localhost/assets/large-x.js#top",
  };
  for (std::size_t i = 0; i < urls.size(); ++i) worker.serve("s", std::to_string(i), urls[i]);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(made.wait_for(lock, std::chrono::seconds(30), [&] { return ready == int(urls.size()); }));
  }
  const auto answers = worker.take();
  ASSERT_EQ(answers.size(), urls.size());
  std::vector<std::string> nonces;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    const auto& a = answers[i];
    EXPECT_EQ(a.request_id, std::to_string(i));
    const HttpResponse want = server.serve(urls[i]);
    const AssetWorker::Made& made = *a.made;
    EXPECT_EQ(made.response.status, want.status);
    EXPECT_TRUE(made.response.body.empty());
    EXPECT_EQ(header_of(made.response, "Content-Type"), header_of(want, "Content-Type"));
    const std::string csp = header_of(made.response, "Content-Security-Policy");
    if (csp != "<none>") nonces.push_back(csp);
    std::string body;
    if (made.bytes) {
      EXPECT_GE(made.bytes->size(), AssetWorker::kLargeBody);
      EXPECT_EQ(csp, "<none>");  // a page with a nonce is never kept as bytes
      body.assign(made.bytes->begin(), made.bytes->end());
    } else {
      const auto decoded = base64_decode_strict(made.body_base64);
      ASSERT_TRUE(decoded);
      body = *decoded;
    }
    if (csp == "<none>") {
      EXPECT_EQ(body, want.body);
    }
  }
  EXPECT_TRUE(answers[8].made->bytes);
  EXPECT_EQ(answers[8].made, answers[9].made);  // made once
  ASSERT_EQ(nonces.size(), 3u);  // the two pages asked for and the fallback for /gone.js
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_NE(nonces[1], nonces[2]);
}

}  // namespace
}  // namespace framework
