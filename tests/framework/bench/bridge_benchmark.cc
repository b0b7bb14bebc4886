// Benchmark of the bridge in a real browser: the round trip of a trivial command (p50 and p99 over
// 1,000 calls) and a 1 MiB raw-byte reply, beside the same page fetching the same bytes from a
// plain HTTP server on loopback. Run under an X display:
//
//   xvfb-run -a build/dev/tests/framework/bench/tlp_bridge_benchmark
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "support/bench_page.h"

namespace {

using framework::Json;

constexpr std::size_t kMiB = 1 << 20;
constexpr const char* kPreflight =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Private-Network: true\r\nAccess-Control-Allow-Methods: GET\r\n"
    "Content-Length: 0\r\n\r\n";

framework::Bytes payload() {
  framework::Bytes b(kMiB);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  return b;
}

// A plain HTTP/1.1 server on loopback answering every request with the same 1 MiB.
class PlainServer {
 public:
  PlainServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    const auto body = payload();
    response_ =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Access-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    response_.append(body.begin(), body.end());
    std::thread([this] { serve(); }).detach();  // lives as long as the benchmark process
  }
  int port() const { return port_; }

 private:
  void serve() {
    for (;;) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::thread([this, c] {
        char buf[8192];
        std::string req;
        for (;;) {
          const ssize_t n = read(c, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, static_cast<std::size_t>(n));
          // One response per request on a kept-alive connection.
          for (auto end = req.find("\r\n\r\n"); end != std::string::npos;
               end = req.find("\r\n\r\n")) {
            const bool preflight = req.starts_with("OPTIONS");
            req.erase(0, end + 4);
            std::string_view rest =
                preflight ? std::string_view(kPreflight) : std::string_view(response_);
            while (!rest.empty()) {
              const ssize_t w = write(c, rest.data(), rest.size());
              if (w <= 0) break;
              rest.remove_prefix(static_cast<std::size_t>(w));
            }
          }
        }
        close(c);
      }).detach();
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::string response_;
};

const char* kMeasure = R"JS((async () => {
  const ipc = window.__TLP_IPC__;
  for (let i = 0; i < 50; i++) await ipc.invoke('noop', {});
  const trivial = [];
  for (let i = 0; i < 1000; i++) {
    const t = performance.now();
    await ipc.invoke('noop', {});
    trivial.push(performance.now() - t);
  }
  const bytes = [], plain = [];
  for (let i = 0; i < 30; i++) {
    let t = performance.now();
    const b = await ipc.invoke('bytes', {});
    bytes.push(performance.now() - t);
    if (b.byteLength !== 1048576) throw 'short reply';
    t = performance.now();
    const r = await fetch('http://127.0.0.1:PORT/bytes', {cache: 'no-store'});
    const p = await r.arrayBuffer();
    plain.push(performance.now() - t);
    if (p.byteLength !== 1048576) throw 'short fetch';
  }
  const q = (a, f) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(f * s.length))]; };
  return {trivial_p50: q(trivial, 0.5), trivial_p99: q(trivial, 0.99),
          bytes_p50: q(bytes, 0.5), plain_p50: q(plain, 0.5)};
})())JS";

}  // namespace

int main() {
  PlainServer server;
  static const framework::Bytes kPayload = payload();
  auto handler = [](framework::Invocation inv) {
    if (inv.command() == "noop") {
      inv.resolve(Json());
    } else if (inv.command() == "bytes") {
      inv.resolve(kPayload);
    } else {
      inv.release();
      return false;
    }
    return true;
  };
  auto measure = [&server](const BenchEval& eval) {
    std::string script = kMeasure;
    script.replace(script.find("PORT"), 4, std::to_string(server.port()));
    auto r = eval(script);
    if (!r) {
      std::fprintf(stderr, "benchmark failed: %s\n", r.error().text.c_str());
      return 1;
    }
    std::printf("trivial command round trip: p50 %.3f ms, p99 %.3f ms (1000 calls)\n",
                (*r)["trivial_p50"].get<double>(), (*r)["trivial_p99"].get<double>());
    std::printf("1 MiB raw-byte reply: p50 %.2f ms; plain loopback HTTP fetch: p50 %.2f ms\n",
                (*r)["bytes_p50"].get<double>(), (*r)["plain_p50"].get<double>());
    return 0;
  };
  return run_bench_page("bench.bridge", handler, measure, true);
}
