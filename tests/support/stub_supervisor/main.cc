// tlp-supervisor (stub): stands in for the supervisor service in tests and local runs.
//
//   tlp-supervisor [--script FILE] [--control-stdin]
//
// It serves every supervisor pipe in $TLP_PIPE_DIR (default /run/TessalinePro/pipe), writes files
// into the machine data folder ($TLP_MACHINE_DATA_DIR), creates the two named events (prefix
// $TLP_EVENT_PREFIX) and reports what happens as JSON lines on standard output:
//   {"event":"ready","pid":N}                 every pipe and event is in place
//   {"event":"request","pipe":P,"magic":M,"fields":{...}}
//   {"event":"secure_input","message":...}    one event frame of the secure-input link
//   {"event":"secure_stream","state":"started"} / {..."state":"ended","frames":N}   a stream of
//                                             secure-desktop frames (reply_encoder.h)
//   {"event":"bad_request","pipe":P,"error":E}
//   {"event":"sas"}                           the host set the secure-attention event
//   {"event":"host_started","run":N,"pid":N} / {"event":"host_exit","run":N,"code":C}
//   {"event":"ack"} / {"event":"control_error","error":E}   after each control line
//
// The script file and each control line (one JSON object per line on standard input, with
// --control-stdin) take the same keys, all optional:
//   "pipes": {"<pipe name>": {"mode": ..., "replies": [...], "reply": {...}}}  (pipe_server.h,
//            reply forms in reply_encoder.h)
//   "files": {"<file name>": "content" or null to remove}   in the machine data folder (a reply
//            may carry the same key: its files are written before it is sent)
//   "set_event": "Global\\TessalineProHostShutdown"
//   "host": {...}   start the host as a child (host_runner.h); the stub then ends with the
//                   host's last exit code
//   "sas_event": false   (script only) do not create the secure-attention event
//   "run_as_uid": N      (script only, as root) bind every socket and create the events as root,
//                        then take connections as uid N
// The stub runs no installer: an install request is recorded and answered as scripted. The real
// supervisor runs an installer file only from the requesting account's own staging folder
// (<machine>/staging/<uid>/, "staging" root's and written by nobody else, "<uid>" that account's)
// after checking the file it opened (README.md says what it checks).
// Each session-audit record of kind 0 or 1 appends its line to sessions.log in the machine data
// folder (data_files.h). A temperature reply without a "temperature" key answers the reading of
// the sysfs tree ($TLP_STUB_SYSFS_ROOT, default /sys).
// The stub ends on SIGTERM or SIGINT, at the end of standard input with --control-stdin, or
// when the host it started has ended.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/data_dirs.h"
#include "platform/named_event.h"
#include "platform/named_thread.h"
#include "platform/unique_fd.h"
#include "stub_supervisor/data_files.h"
#include "stub_supervisor/event_log.h"
#include "stub_supervisor/host_runner.h"
#include "stub_supervisor/pipe_server.h"
#include "supervisor_pipe/socket_pipe.h"
#include "supervisor_pipe/supervisor_names.h"

namespace {

using json = nlohmann::json;
namespace names = supervisor_pipe;

// An event the stub creates; others (the host) open it without creating it.
Result<NamedEvent> create_shared_event(std::string_view name) {
  // The host runs as another user and must open the event read-write.
  const mode_t old = ::umask(0);
  auto event = NamedEvent::create_or_open(name, 0666);
  ::umask(old);
  return event;
}

class Stub {
 public:
  Stub() : host_([this](int code) { host_done(code); }) {}

  int run(const std::optional<json>& script, bool control_stdin);

 private:
  Result<void> apply(const json& command);
  void host_done(int code) {
    host_exit_code_ = code;
    const std::uint64_t one = 1;
    (void)!::write(quit_.get(), &one, sizeof one);
  }

  UniqueFd quit_{::eventfd(0, EFD_CLOEXEC)};
  std::atomic<int> host_exit_code_{0};
  bool host_started_ = false;
  std::optional<NamedEvent> host_shutdown_;
  // Declared after what they use, so they stop first.
  std::optional<stub::PipeServer> server_;
  NamedThread sas_waiter_;
  stub::HostRunner host_;
};

Result<void> Stub::apply(const json& command) {
  try {
    if (command.contains("pipes")) {
      for (const auto& [name, config] : command["pipes"].items()) {
        if (auto r = server_->configure(name, config); !r) return r;
      }
    }
    if (command.contains("files")) {
      for (const auto& [name, content] : command["files"].items()) {
        if (auto r = stub::write_machine_file(name, content); !r) return r;
      }
    }
    if (command.contains("set_event")) {
      const auto name = command["set_event"].get<std::string>();
      auto event = NamedEvent::open_existing(name);
      if (!event) return fail("set_event " + name + ": " + event.error().text);
      if (auto r = event->set(); !r) return r;
    }
    if (command.contains("host")) {
      if (auto r = host_.start(command["host"]); !r) return r;
      host_started_ = true;
    }
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  return {};
}

int Stub::run(const std::optional<json>& script, bool control_stdin) {
  // A flag and a plain id rather than an optional: GCC's optimiser takes the optional's read
  // below for one of a value maybe never set.
  const bool run_as = script && script->contains("run_as_uid");
  const uid_t run_as_uid = run_as ? script->at("run_as_uid").get<uid_t>() : 0;
  server_.emplace(supervisor_pipe::socket_pipe_options_from_environment().folder, !run_as);

  auto shutdown_event = create_shared_event(names::kHostShutdownEvent);
  if (!shutdown_event) {
    stub::emit(
        {{"event", "error"}, {"error", "host-shutdown event: " + shutdown_event.error().text}});
    return 1;
  }
  host_shutdown_.emplace(std::move(*shutdown_event));
  const bool with_sas = !script || script->value("sas_event", true);
  if (with_sas) {
    auto sas = create_shared_event(names::kSasEvent);
    if (!sas) {
      stub::emit({{"event", "error"}, {"error", "SAS event: " + sas.error().text}});
      return 1;
    }
    sas_waiter_ = NamedThread(
        "stub-sas", [event = std::make_shared<NamedEvent>(std::move(*sas))](std::stop_token stop) {
          while (true) {
            auto set = event->wait(stop);
            if (!set || !*set) return;
            stub::emit({{"event", "sas"}});
          }
        });
  }
  if (run_as) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(run_as_uid, run_as_uid, run_as_uid) != 0 ||
        ::setresuid(run_as_uid, run_as_uid, run_as_uid) != 0) {
      stub::emit({{"event", "error"}, {"error", "run_as_uid: " + os_error_text(errno)}});
      return 1;
    }
    if (auto r = server_->listen_all(); !r) {
      stub::emit({{"event", "error"}, {"error", r.error().text}});
      return 1;
    }
  }
  if (script) {
    if (auto r = apply(*script); !r) {
      stub::emit({{"event", "error"}, {"error", "script: " + r.error().text}});
      return 1;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  UniqueFd signal_fd(::signalfd(-1, &signals, SFD_CLOEXEC));
  stub::emit({{"event", "ready"}, {"pid", ::getpid()}});

  std::string control_buffer;
  bool running = true;
  while (running) {
    const auto listeners = server_->listeners();
    std::vector<pollfd> fds = {{signal_fd.get(), POLLIN, 0}, {quit_.get(), POLLIN, 0}};
    if (control_stdin) fds.push_back({STDIN_FILENO, POLLIN, 0});
    for (const auto& [fd, name] : listeners) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0 || fds[1].revents != 0) break;
    std::size_t next = 2;
    if (control_stdin) {
      if (fds[next].revents != 0) {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) running = false;
        if (n > 0) control_buffer.append(buf, static_cast<std::size_t>(n));
        for (auto eol = control_buffer.find('\n'); eol != std::string::npos;
             eol = control_buffer.find('\n')) {
          const std::string line = control_buffer.substr(0, eol);
          control_buffer.erase(0, eol + 1);
          const json command = json::parse(line, nullptr, false);
          auto r = command.is_object() ? apply(command) : fail("not a JSON object");
          stub::emit(r ? json{{"event", "ack"}}
                       : json{{"event", "control_error"}, {"error", r.error().text}});
        }
      }
      ++next;
    }
    for (const auto& [fd, name] : listeners) {
      if (fds[next++].revents != 0) server_->accept_on(name);
    }
  }
  host_.stop();
  server_.reset();
  (void)NamedEvent::unlink(names::kHostShutdownEvent);
  if (with_sas) (void)NamedEvent::unlink(names::kSasEvent);
  return host_started_ ? host_exit_code_.load() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<json> script;
  bool control_stdin = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--control-stdin") {
      control_stdin = true;
    } else if (arg == "--script" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      script = json::parse(in, nullptr, false);
      if (script->is_discarded() || !script->is_object()) {
        std::fprintf(stderr, "tlp-supervisor: %s is not a JSON object\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: tlp-supervisor [--script FILE] [--control-stdin]\n");
      return 2;
    }
  }
  // Blocked in every thread (they inherit the mask), so only the main loop's signalfd sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  Stub stub;
  return stub.run(script, control_stdin);
}
