// The DevTools message reader: bytes from the browser's pipe, split into NUL-ended messages,
// long strings left out, replies matched to their callers and events handed out.
// Oracle for the string omission: a message is never longer after it, and one whose longest
// string fits is left as it is.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "framework/chromium/cdp_connection.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Pipes {
  int to_browser = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int read_end = -1;
  int write_end = -1;
  Pipes() {
    int fds[2];
    check(pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipes() {
    close(to_browser);
    close(read_end);
    if (write_end >= 0) close(write_end);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t max_string = in.ConsumeIntegralInRange<std::size_t>(2, 80);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  {
    std::string text = bytes;
    const std::size_t longest = framework::longest_json_string(text.data(), text.size());
    const std::size_t length = framework::omit_long_strings(text.data(), text.size(), max_string);
    check(length <= bytes.size());
    if (longest <= max_string) check(std::string_view(text.data(), length) == bytes);
  }

  Pipes pipes;
  framework::CdpConnection cdp(pipes.to_browser, pipes.read_end, max_string);
  int replies = 0;
  for (int i = 0; i < 3; ++i) {
    cdp.send("Target.getTargets", nlohmann::json::object(), {},
             [&replies](Result<nlohmann::json> r) {
               ++replies;
               if (r) (void)r->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
             });
  }
  std::size_t events = 0;
  auto on_event = [&events](const std::string& method, const nlohmann::json& params,
                            const std::string& session) {
    ++events;
    check(!method.empty());
    (void)params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)session.size();
  };
  // The bytes arrive in pieces, each read by the loop as it comes.
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t piece = std::min<std::size_t>(rest.size(), 4096);
    check(write(pipes.write_end, rest.data(), piece) == static_cast<ssize_t>(piece));
    rest.remove_prefix(piece);
    check(cdp.pump(on_event));
  }
  close(pipes.write_end);
  pipes.write_end = -1;
  check(!cdp.pump(on_event));
  // Every caller hears once: from its reply, or that the browser has gone.
  check(replies == 3);
  return 0;
}
