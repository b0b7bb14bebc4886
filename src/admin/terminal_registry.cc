#include "admin/terminal_registry.h"

#include <fmt/format.h>

#include <system_error>

#include "admin/terminal_log.h"
#include "platform/base64.h"
#include "platform/json_codec.h"

namespace admin {

struct TerminalRegistry::Session {
  Session(std::string id, std::string viewer_id, std::uint64_t start_ms, framework::Channel events,
          std::unique_ptr<ForkptyTerminal> pty)
      : id(std::move(id)),
        viewer_id(std::move(viewer_id)),
        start_ms(start_ms),
        events(std::move(events)),
        pty(std::move(pty)) {}

  std::string id;
  std::string viewer_id;
  std::uint64_t start_ms = 0;  // uptime
  framework::Channel events;
  std::unique_ptr<ForkptyTerminal> pty;
  std::mutex writer;                // one write at a time into the terminal
  std::atomic<bool> closed{false};  // ended by a close: the exit event carries 1
};

TerminalRegistry::TerminalRegistry(Clock& clock, ShellSource shells,
                                   std::chrono::milliseconds write_stall)
    : clock_(clock), shells_(std::move(shells)), write_stall_(write_stall) {}

TerminalRegistry::~TerminalRegistry() {
  std::map<std::string, std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mutex_);
    open.swap(sessions_);
  }
  for (auto& [id, session] : open) end_closed(*session);
  std::lock_guard lock(readers_mutex_);
  readers_.clear();  // joins
}

std::uint64_t TerminalRegistry::seconds_since(const Session& session) {
  return (clock_.uptime_ms() - session.start_ms) / 1000;
}

Result<void> TerminalRegistry::open(OpenRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (sessions_.contains(request.id))
      return fail("Terminal déjà ouvert (identifiant en double).");
    if (sessions_.size() >= kMaxTerminals) {
      return fail("Trop de terminaux ouverts sur cet hôte (plafond atteint).");
    }
  }
  // The shell starts outside the lock: the other terminals' commands never wait for it.
  auto pty = ForkptyTerminal::start(request.cols, request.rows, shells_());
  if (!pty) return std::unexpected(pty.error());
  auto session = std::make_shared<Session>(request.id, request.viewer_id, clock_.uptime_ms(),
                                           request.events, std::move(*pty));
  {
    std::lock_guard lock(mutex_);
    if (sessions_.contains(request.id) || sessions_.size() >= kMaxTerminals) {
      session->pty.reset();  // ends the new shell
      return fail("Terminal indisponible (plafond atteint ou identifiant en double).");
    }
    sessions_.emplace(request.id, session);
  }
  append_terminal_log_line(fmt::format(
      "open id={} viewer={} shell={} {}x{}", sanitize_log_field(request.id),
      sanitize_log_field(request.viewer_id), session->pty->label(), request.cols, request.rows));
  join_finished_readers();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::lock_guard lock(readers_mutex_);
    readers_.push_back(
        {done, NamedThread("pty-" + request.id, [this, session, done](std::stop_token) {
           read_output(session);
           done->store(true);
         })});
  } catch (const std::system_error& e) {
    // No thread, no terminal: it ends as by a close.
    close(request.id);
    return fail(fmt::format("Lecteur PTY indisponible : {}", os_error_text(e.code().value())));
  }
  // A page that goes closes its terminals: a reloaded page's shells would otherwise keep their
  // places, and its new "term-1" would be a duplicate.
  std::weak_ptr<Session> weak = session;
  request.events.on_page_gone([this, weak] {
    auto s = weak.lock();
    if (!s) return;
    {
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(s->id);
      if (it == sessions_.end() || it->second != s) return;
      sessions_.erase(it);
    }
    end_elsewhere(std::move(s));
  });
  return {};
}

void TerminalRegistry::end_elsewhere(std::shared_ptr<Session> session) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  const std::string name = "pty-end-" + session->id;
  std::lock_guard lock(readers_mutex_);
  try {
    readers_.push_back({done, NamedThread(name, [this, session, done](std::stop_token) {
                          end_closed(*session);
                          done->store(true);
                        })});
  } catch (const std::system_error&) {
    // No thread to spare: the shell ends here rather than outliving its page.
    end_closed(*session);
  }
}

void TerminalRegistry::close(const std::string& id) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    session = std::move(it->second);
    sessions_.erase(it);
  }
  end_elsewhere(std::move(session));
}

void TerminalRegistry::end_closed(Session& session) {
  session.closed.store(true);
  session.events.on_page_gone(nullptr);
  session.pty->end_session();
  session.pty->stop();
  append_terminal_log_line(
      fmt::format("close id={} viewer={} dur={}s", sanitize_log_field(session.id),
                  sanitize_log_field(session.viewer_id), seconds_since(session)));
}

Result<void> TerminalRegistry::write(const std::string& id, std::string_view bytes) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return {};
    session = it->second;
  }
  std::lock_guard writer(session->writer);
  if (auto r = session->pty->write(bytes, write_stall_); !r) {
    return fail("Écriture : " + r.error().text);
  }
  return {};
}

Result<void> TerminalRegistry::resize(const std::string& id, std::uint16_t cols,
                                      std::uint16_t rows) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return {};
  if (auto r = it->second->pty->resize(cols, rows); !r) {
    return fail("Redimensionnement : " + r.error().text);
  }
  return {};
}

std::size_t TerminalRegistry::count() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void TerminalRegistry::read_output(std::shared_ptr<Session> session) {
  std::string buffer(kTerminalReadBytes, '\0');
  for (;;) {
    const std::size_t got = session->pty->read(buffer);
    if (got == 0) break;
    // Built member by member: an initializer list would copy the encoded text.
    jsonio::Json data = jsonio::Json::object();
    data["event"] = "data";
    data["data"] = base64_encode(std::string_view(buffer.data(), got));
    if (!session->events.send(std::move(data))) break;
  }
  // Whatever ended the output (the shell, a close, a page gone, a read error), nothing of the
  // session may keep running: the wait below would never end.
  session->pty->end_session();
  std::optional<std::uint32_t> code = session->pty->wait_exit();
  if (session->closed.load()) code = 1;
  // The place is given back before the page hears of the end, so that an open it makes on the
  // exit event never meets a registry that still counts this terminal.
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session->id);
    if (it != sessions_.end() && it->second == session) {
      sessions_.erase(it);
      removed = true;
    }
  }
  if (removed) {
    session->events.on_page_gone(nullptr);
    append_terminal_log_line(
        fmt::format("exit id={} viewer={} dur={}s code={}", sanitize_log_field(session->id),
                    sanitize_log_field(session->viewer_id), seconds_since(*session),
                    code ? fmt::format("Some({})", *code) : std::string("None")));
  }
  (void)session->events.send(jsonio::Json{
      {"event", "exit"}, {"code", code ? jsonio::Json(*code) : jsonio::Json(nullptr)}});
}

void TerminalRegistry::join_finished_readers() {
  std::lock_guard lock(readers_mutex_);
  std::erase_if(readers_, [](const Reader& r) { return r.done->load(); });
}

}  // namespace admin
