// Benchmark of the DevTools reader on the message a 100 MB page-call body makes (the body as text
// and again in base64, about 233 MB): the time from the first byte written to the event handed
// out, and the reader's resident memory before, at the peak and after (the message the writer
// holds, 233 MB, is left out of the figures). Run by hand:
//
//   build/dev/tests/framework/bench/tlp_cdp_reader_benchmark
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "framework/chromium/cdp_connection.h"

namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

std::string huge_message(std::size_t body) {
  std::string m = R"({"method":"Fetch.requestPaused","params":{"requestId":"r","request":{"url":")"
                  R"(http://ipc.localhost/log_frontend","postData":")";
  m.append(body, 'x');
  m += R"(","postDataEntries":[{"bytes":")";
  m.append((body + 2) / 3 * 4, 'e');
  m += R"("}]}},"sessionId":"S"})";
  m.push_back('\0');
  return m;
}

}  // namespace

int main() {
  int to[2], from[2];
  if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  framework::CdpConnection cdp(to[1], from[0]);
  const std::string message = huge_message(100'000'000);
  const long before = resident_kib();
  std::thread browser([fd = from[1], &message] {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    for (std::size_t sent = 0; sent < message.size();) {
      const ssize_t n = write(fd, message.data() + sent, message.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  long peak = before;
  bool got = false;
  while (!got) {
    pollfd p{from[0], POLLIN, 0};
    poll(&p, 1, 1000);
    cdp.pump([&](const std::string&, const nlohmann::json& params, const std::string&) {
      got = params.contains("request");
    });
    peak = std::max(peak, resident_kib());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  browser.join();
  std::printf("233 MB message read and handed out in %.2f s (%.0f MB/s)\n", seconds,
              233.3 / seconds);
  std::printf("reader's resident memory: before 0 MiB, peak %ld MiB, after %ld MiB\n",
              (peak - before) / 1024, (resident_kib() - before) / 1024);
}
