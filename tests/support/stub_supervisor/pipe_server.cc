#include "stub_supervisor/pipe_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <array>
#include <cstring>
#include <optional>

#include "platform/named_thread.h"
#include "platform/process_runner.h"
#include "stub_supervisor/data_files.h"
#include "stub_supervisor/event_log.h"
#include "stub_supervisor/reply_encoder.h"
#include "stub_supervisor/request_decoder.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/socket_pipe.h"
#include "supervisor_pipe/supervisor_names.h"

namespace stub {

namespace {

// The reply {"run_sh": true}: the request's script run with /bin/sh when its shell is "sh", its
// exit code and outputs as the reply's; another shell is answered exit 127.
nlohmann::json run_with_sh(nlohmann::json reply, const nlohmann::json& fields) {
  if (!reply.value("run_sh", false) || !fields.contains("script")) return reply;
  reply.erase("run_sh");
  if (fields.value("shell", "") != "sh") {
    reply["exit"] = 127;
    reply["stderr"] = "stub: only the shell sh is run";
    return reply;
  }
  auto r = run_program({"/bin/sh", "-c", fields.at("script").get<std::string>()},
                       {.time_limit = std::chrono::seconds(60)});
  reply["exit"] = r ? r->exit_code : 126;
  reply["stdout"] = r ? r->out : "";
  reply["stderr"] = r ? r->err : r.error().text;
  return reply;
}

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// A connection's reads wait for the client this long at most.
constexpr std::chrono::hours kConnectionLimit{1};

Result<UniqueFd> bind_socket(const std::filesystem::path& path, bool listening) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(system_error("socket"));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return fail("pipe path too long");
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(system_error("bind " + path.string()));
  }
  // Clients of any uid may connect; they check the folder and this process's uid themselves.
  ::chmod(path.c_str(), 0666);
  if (listening && ::listen(fd.get(), 16) != 0) return std::unexpected(system_error("listen"));
  return fd;
}

}  // namespace

PipeServer::PipeServer(std::filesystem::path folder, bool listening)
    : folder_(std::move(folder)), listening_(listening) {
  std::error_code ec;
  if (std::filesystem::create_directories(folder_, ec)) ::chmod(folder_.c_str(), 0755);
  for (std::string_view name : supervisor_pipe::kAllPipes) {
    const auto kind = pipe_reply(name);
    Pipe& pipe = pipes_[std::string(name)];
    pipe.reply = default_reply(kind->shape);
    if (auto r = set_mode(std::string(name), pipe, "serve"); !r) {
      emit({{"event", "error"}, {"pipe", name}, {"error", r.error().text}});
    }
  }
}

PipeServer::~PipeServer() {
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& c : connections_) c.thread.request_stop();
  }
  wake_.notify_all();
  connections_.clear();
  for (auto& [name, pipe] : pipes_) {
    if (pipe.mode != "absent") ::unlink((folder_ / name).c_str());
  }
}

Result<void> PipeServer::set_mode(const std::string& name, Pipe& pipe, const std::string& mode) {
  if (mode != "serve" && mode != "busy" && mode != "absent") return fail("unknown mode " + mode);
  if (mode == pipe.mode) return {};
  const auto path = folder_ / name;
  pipe.socket.reset();
  ::unlink(path.c_str());
  pipe.mode = "absent";
  if (mode == "absent") return {};
  auto fd = bind_socket(path, mode == "serve" && listening_);
  if (!fd) return std::unexpected(fd.error());
  pipe.socket = std::move(*fd);
  pipe.mode = mode;
  return {};
}

Result<void> PipeServer::configure(const std::string& name, const json& config) {
  std::lock_guard lock(mu_);
  const auto it = pipes_.find(name);
  if (it == pipes_.end()) return fail("unknown pipe " + name);
  Pipe& pipe = it->second;
  try {
    if (config.contains("replies")) {
      pipe.replies.assign(config["replies"].begin(), config["replies"].end());
    }
    if (config.contains("reply")) pipe.reply = config["reply"];
    if (config.value("stop_stream", false)) {
      pipe.stop_stream = true;
      wake_.notify_all();
    }
    if (config.contains("mode")) return set_mode(name, pipe, config["mode"].get<std::string>());
  } catch (const json::exception& e) {
    return fail(std::string("pipe configuration: ") + e.what());
  }
  return {};
}

Result<void> PipeServer::listen_all() {
  std::lock_guard lock(mu_);
  listening_ = true;
  for (auto& [name, pipe] : pipes_) {
    if (pipe.mode == "serve" && ::listen(pipe.socket.get(), 16) != 0) {
      return std::unexpected(system_error("listen " + name));
    }
  }
  return {};
}

std::map<int, std::string> PipeServer::listeners() const {
  std::lock_guard lock(mu_);
  std::map<int, std::string> out;
  for (const auto& [name, pipe] : pipes_) {
    if (pipe.mode == "serve") out.emplace(pipe.socket.get(), name);
  }
  return out;
}

void PipeServer::accept_on(const std::string& name) {
  std::lock_guard lock(mu_);
  Pipe& pipe = pipes_.at(name);
  if (pipe.mode != "serve") return;
  UniqueFd fd(::accept4(pipe.socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) return;
  std::erase_if(connections_, [](const Connection& c) { return c.done->load(); });
  open_fds_.insert(fd.get());
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto shared_fd = std::make_shared<UniqueFd>(std::move(fd));
  connections_.push_back(Connection{
      std::jthread([this, name, shared_fd, done](std::stop_token stop) {
        set_current_thread_name("stub-" + name.substr(name.size() > 8 ? name.size() - 8 : 0));
        serve(name, std::move(*shared_fd), stop);
        done->store(true);
      }),
      done});
}

json PipeServer::next_reply(const std::string& name) {
  std::lock_guard lock(mu_);
  Pipe& pipe = pipes_.at(name);
  if (pipe.replies.empty()) return pipe.reply;
  json reply = std::move(pipe.replies.front());
  pipe.replies.pop_front();
  return reply;
}

bool PipeServer::sleep_for(std::chrono::milliseconds d, std::stop_token stop) {
  std::unique_lock lock(mu_);
  return !wake_.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

void PipeServer::wait_for_close(supervisor_pipe::PipeStream& stream) {
  char buf[256];
  for (;;) {
    auto n = stream.read_some(buf, sizeof buf);
    if (!n || *n == 0) return;
  }
}

bool PipeServer::respond(const std::string& name, supervisor_pipe::PipeStream& stream,
                         const json& scripted, std::stop_token stop) {
  json reply = scripted;
  if (pipe_reply(name)->shape == ReplyShape::CpuTemp && !reply.contains("temperature")) {
    const auto t = read_sysfs_cpu_temperature(sysfs_root());
    reply["temperature"] = t ? json(*t) : json(nullptr);
  }
  if (reply.value("silent", false)) {
    emit({{"event", "silent"}, {"pipe", name}});
    wait_for_close(stream);
    return false;
  }
  if (const int delay = reply.value("delay_ms", 0); delay > 0) {
    if (!sleep_for(std::chrono::milliseconds(delay), stop)) return false;
  }
  if (const auto files = reply.find("files"); files != reply.end()) {
    for (const auto& [file, content] : files->items()) {
      if (auto r = write_machine_file(file, content); !r) {
        emit({{"event", "error"}, {"pipe", name}, {"error", r.error().text}});
      }
    }
  }
  auto bytes = encode_reply(name, reply);
  if (!bytes) {
    emit({{"event", "error"}, {"pipe", name}, {"error", bytes.error().text}});
    return false;
  }
  const auto close_after = reply.find("close_after");
  if (close_after != reply.end())
    bytes->resize(std::min(bytes->size(), close_after->get<std::size_t>()));
  if (auto w = supervisor_pipe::write_request_frame(stream, *bytes); !w) return false;
  return close_after == reply.end();
}

bool PipeServer::stream_frames(const std::string& name, supervisor_pipe::PipeStream& stream,
                               const json& config, std::stop_token stop) {
  std::array<std::uint8_t, 4> pixel{0, 0, 0, 255};
  std::uint32_t width = 1, height = 1;
  std::chrono::milliseconds interval{100};
  std::optional<std::uint64_t> count;
  try {
    if (config.contains("pixel")) pixel = config["pixel"].get<std::array<std::uint8_t, 4>>();
    width = config.value("width", 1u);
    height = config.value("height", 1u);
    interval = std::chrono::milliseconds(config.value("interval_ms", 100));
    if (config.contains("count")) count = config["count"].get<std::uint64_t>();
  } catch (const json::exception& e) {
    emit({{"event", "error"}, {"pipe", name}, {"error", std::string("stream: ") + e.what()}});
    return false;
  }
  std::string bytes = "TLPS";
  supervisor_pipe::append_u32(bytes, width);
  supervisor_pipe::append_u32(bytes, height);
  supervisor_pipe::append_u32(bytes, width * height * 4);
  for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(width) * height; ++i) {
    bytes.append(reinterpret_cast<const char*>(pixel.data()), pixel.size());
  }
  {
    std::lock_guard lock(mu_);
    pipes_.at(name).stop_stream = false;
  }
  emit({{"event", "secure_stream"}, {"state", "started"}});
  std::uint64_t sent = 0;
  while (!count || sent < *count) {
    if (!supervisor_pipe::write_request_frame(stream, bytes)) return false;
    if (++sent == count) break;
    std::unique_lock lock(mu_);
    if (wake_.wait_for(lock, stop, interval, [&] { return pipes_.at(name).stop_stream; })) break;
    if (stop.stop_requested()) return false;
  }
  emit({{"event", "secure_stream"}, {"state", "ended"}, {"frames", sent}});
  return true;
}

void PipeServer::serve(const std::string& name, UniqueFd fd, std::stop_token stop) {
  const int raw_fd = fd.get();
  {
    supervisor_pipe::SocketPipeStream stream(std::move(fd), kConnectionLimit, 0);
    const auto shape = pipe_reply(name)->shape;
    if (shape == ReplyShape::SecureFrames) {
      const json reply = next_reply(name);
      const bool open = reply.contains("stream")
                            ? stream_frames(name, stream, reply["stream"], stop)
                            : respond(name, stream, reply, stop);
      if (open && reply.value("then", "close") == "hold") wait_for_close(stream);
    } else if (auto request = read_request(name, stream); !request) {
      emit({{"event", "bad_request"}, {"pipe", name}, {"error", request.error().text}});
    } else {
      // The record is in sessions.log before anyone watching the events hears of it.
      if (request->magic == "SAQ1") {
        const auto& f = request->fields;
        append_session_log_line(f.at("kind").get<std::uint8_t>(),
                                f.at("viewer_id").get<std::string>(),
                                f.at("attended").get<int>() != 0, f.at("email").get<std::string>(),
                                f.at("text").get<std::string>());
      }
      emit({{"event", "request"},
            {"pipe", name},
            {"magic", request->magic},
            {"fields", request->fields}});
      bool open = respond(name, stream, run_with_sh(next_reply(name), request->fields), stop);
      while (open && shape == ReplyShape::SecureInput) {
        auto message = read_secure_input_event(stream);
        if (!message) break;
        emit({{"event", "secure_input"}, {"message", *message}});
        open = respond(name, stream, next_reply(name), stop);
      }
    }
    std::lock_guard lock(mu_);
    open_fds_.erase(raw_fd);
  }
}

}  // namespace stub
