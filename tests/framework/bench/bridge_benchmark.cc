// Benchmark of the bridge in a real browser: the round trip of a trivial command (p50 and p99 over
// 1,000 calls), a 1 MiB raw-byte reply and a 1920 × 1080 JPEG reply (about 430 KB, as a frame
// request answers), each beside the same page fetching the same bytes from a plain HTTP server on
// loopback. Run under an X display, from the release build for meaningful figures:
//
//   xvfb-run -a build/release/tests/framework/bench/tlp_bridge_benchmark
#include <netinet/in.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <map>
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

// A 1920 × 1080 desktop-like picture (flat windows, gradients, text-like speckle in a third of
// them) compressed as the frame commands do (quality 90, 4:2:0): about 430 KB.
framework::Bytes frame_jpeg() {
  constexpr int kW = 1920, kH = 1080;
  std::vector<unsigned char> bgrx(static_cast<std::size_t>(kW) * kH * 4);
  std::uint32_t noise = 7;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      unsigned char* px = &bgrx[(static_cast<std::size_t>(y) * kW + x) * 4];
      const int block = x / 320 + y / 270 * 6;
      px[0] = static_cast<unsigned char>(block * 17 + x / 8);
      px[1] = static_cast<unsigned char>(120 + block * 5 + y / 9);
      px[2] = static_cast<unsigned char>(230 - block * 9);
      noise = noise * 1103515245u + 12345u;
      if (block % 3 == 0 && y % 16 < 11 && x % 320 > 16 && (noise >> 16) % 8 == 0) {
        px[0] = px[1] = px[2] = 25;
      }
    }
  }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj, bgrx.data(), kW, 0, kH, TJPF_BGRX, &out, &size, TJSAMP_420, 90, 0) != 0) {
    std::fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(tj));
    std::exit(1);
  }
  framework::Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

const framework::Bytes& bytes_for(std::string_view what) {
  static const framework::Bytes kMiBPayload = payload();
  static const framework::Bytes kJpeg = frame_jpeg();
  return what == "jpeg" ? kJpeg : kMiBPayload;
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
    for (const char* what : {"bytes", "jpeg"}) {
      const auto& body = bytes_for(what);
      std::string& r = responses_[what];
      r = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Access-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n";
      r.append(body.begin(), body.end());
    }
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
            const bool jpeg = req.starts_with("GET /jpeg");
            req.erase(0, end + 4);
            std::string_view rest = preflight ? std::string_view(kPreflight)
                                              : std::string_view(responses_.at(jpeg ? "jpeg"
                                                                                    : "bytes"));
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
  std::map<std::string, std::string> responses_;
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
  // Alternating bridge and plain fetch, so both see the same state of the machine.
  const pair = async (what, size, rounds) => {
    const bridge = [], plain = [];
    for (let i = 0; i < rounds; i++) {
      let t = performance.now();
      const b = await ipc.invoke(what, {});
      bridge.push(performance.now() - t);
      if (!(b instanceof ArrayBuffer) || b.byteLength !== size) throw 'short reply';
      t = performance.now();
      const r = await fetch('http://127.0.0.1:PORT/' + what, {cache: 'no-store'});
      const p = await r.arrayBuffer();
      plain.push(performance.now() - t);
      if (p.byteLength !== size) throw 'short fetch';
    }
    return [bridge, plain];
  };
  const q = (a, f) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(f * s.length))]; };
  await pair('jpeg', JPEG_SIZE, 20);
  const [bytes, plain] = await pair('bytes', 1048576, 100);
  const [jpeg, jpegPlain] = await pair('jpeg', JPEG_SIZE, 500);
  return {trivial_p50: q(trivial, 0.5), trivial_p99: q(trivial, 0.99),
          bytes_p50: q(bytes, 0.5), plain_p50: q(plain, 0.5),
          jpeg_p50: q(jpeg, 0.5), jpeg_p90: q(jpeg, 0.9),
          jpeg_plain_p50: q(jpegPlain, 0.5), jpeg_plain_p90: q(jpegPlain, 0.9)};
})())JS";

}  // namespace

int main() {
  PlainServer server;
  auto handler = [](framework::Invocation inv) {
    if (inv.command() == "noop") {
      inv.resolve(Json());
    } else if (inv.command() == "bytes" || inv.command() == "jpeg") {
      inv.resolve(bytes_for(inv.command()));
    } else {
      inv.release();
      return false;
    }
    return true;
  };
  auto measure = [&server](const BenchEval& eval) {
    std::string script = kMeasure;
    script.replace(script.find("PORT"), 4, std::to_string(server.port()));
    for (auto at = script.find("JPEG_SIZE"); at != std::string::npos;
         at = script.find("JPEG_SIZE")) {
      script.replace(at, 9, std::to_string(bytes_for("jpeg").size()));
    }
    auto r = eval(script);
    if (!r) {
      std::fprintf(stderr, "benchmark failed: %s\n", r.error().text.c_str());
      return 1;
    }
    std::printf("trivial command round trip: p50 %.3f ms, p99 %.3f ms (1000 calls)\n",
                (*r)["trivial_p50"].get<double>(), (*r)["trivial_p99"].get<double>());
    std::printf("1 MiB raw-byte reply: p50 %.2f ms; plain loopback HTTP fetch: p50 %.2f ms\n",
                (*r)["bytes_p50"].get<double>(), (*r)["plain_p50"].get<double>());
    const double jpeg = (*r)["jpeg_p50"].get<double>();
    const double plain = (*r)["jpeg_plain_p50"].get<double>();
    std::printf(
        "%zu-byte 1080p JPEG reply: p50 %.2f ms, p90 %.2f ms; plain loopback HTTP fetch: "
        "p50 %.2f ms, p90 %.2f ms; p50 ratio %.2f (500 each)\n",
        bytes_for("jpeg").size(), jpeg, (*r)["jpeg_p90"].get<double>(), plain,
        (*r)["jpeg_plain_p90"].get<double>(), jpeg / plain);
    return 0;
  };
  return run_bench_page("bench.bridge", handler, measure, true);
}
