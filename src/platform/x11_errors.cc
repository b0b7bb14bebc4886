#include "platform/x11_errors.h"

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/log.h"

namespace {

struct Traps {
  std::mutex mu;
  // The first error not yet taken, per trapped connection: its codes alone. The handler calls
  // nothing of Xlib: it runs inside the call that met the error, and Xlib's error texts take a
  // lock of the whole library that another thread may hold while it waits on the server, which a
  // connection that grabbed the server (the window hold) keeps from answering until it goes on.
  struct Codes {
    int error = 0;
    int request = 0;
    int minor = 0;
  };
  std::map<Display*, std::optional<Codes>> first_error;
};

// What the taker of an error learns: its description, with and without the codes.
struct First {
  std::string text;
  X11ErrorTrap::Failure failure;
};

// Never destroyed: a connection may close on a detached thread (an overlay's) while the process
// ends and its statics go.
Traps& traps() {
  static Traps* t = new Traps;
  return *t;
}

int record_x_error(Display* display, XErrorEvent* event) {
  Traps& t = traps();
  std::lock_guard lock(t.mu);
  const auto it = t.first_error.find(display);
  if (it != t.first_error.end() && !it->second) {
    it->second = Traps::Codes{event->error_code, event->request_code, event->minor_code};
  }
  return 0;
}

// Waits for the server's answers, then takes the connection's first recorded error and describes
// it, on the trap's own thread.
std::optional<First> take_first(Display* display) {
  XSync(display, False);
  std::optional<Traps::Codes> codes;
  {
    Traps& t = traps();
    std::lock_guard lock(t.mu);
    codes = std::exchange(t.first_error[display], std::nullopt);
  }
  if (!codes) return std::nullopt;
  char text[256] = {};
  XGetErrorText(display, codes->error, text, sizeof text);
  return First{
      fmt::format("{} (code {}, requête {}.{})", text, codes->error, codes->request, codes->minor),
      {codes->error, text}};
}

}  // namespace

void install_x11_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(record_x_error); });
}

X11ErrorTrap::X11ErrorTrap(_XDisplay* display) : display_(display) {
  install_x11_error_handler();
  Traps& t = traps();
  std::lock_guard lock(t.mu);
  t.first_error[display_].reset();
}

X11ErrorTrap::~X11ErrorTrap() {
  Traps& t = traps();
  std::lock_guard lock(t.mu);
  t.first_error.erase(display_);
}

std::optional<std::string> X11ErrorTrap::sync_and_take() {
  auto first = take_first(display_);
  if (!first) return std::nullopt;
  return std::move(first->text);
}

std::optional<X11ErrorTrap::Failure> X11ErrorTrap::sync_and_take_failure() {
  auto first = take_first(display_);
  if (!first) return std::nullopt;
  return std::move(first->failure);
}

namespace {

struct ServerLoss {
  std::mutex mu;
  std::function<void()> hook;
  std::atomic<bool> reported{false};
};

// Never destroyed, as the traps: a detached thread may lose its server while the process ends.
ServerLoss& server_loss() {
  static ServerLoss* l = new ServerLoss;
  return *l;
}

// The first of every report runs the hook.
void server_lost() {
  ServerLoss& l = server_loss();
  if (l.reported.exchange(true)) return;
  std::function<void()> hook;
  {
    std::lock_guard lock(l.mu);
    hook = l.hook;
  }
  if (hook) hook();
}

int report_broken_connection(Display* d) {
  hostlog::warn("tessaline_pro::x11", "connexion au serveur X {} perdue", DisplayString(d));
  server_lost();
  return 0;
}

}  // namespace

void on_x_server_lost(std::function<void()> hook) {
  ServerLoss& l = server_loss();
  std::lock_guard lock(l.mu);
  l.hook = std::move(hook);
}

void survive_server_loss(Display* display) {
  // Xlib's own handler of a broken connection ends the process before the connection's exit
  // handler is reached, and its default exit handler ends it too: a second thread that meets the
  // loss would then run the exit handlers again while the first still runs them.
  static std::once_flag once;
  std::call_once(once, [] { XSetIOErrorHandler(report_broken_connection); });
  XSetIOErrorExitHandler(
      display, [](Display*, void*) {}, nullptr);
}

bool x_server_gone(Display* display) {
  char byte = 0;
  const ssize_t n = ::recv(ConnectionNumber(display), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  const bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  if (gone) server_lost();
  return gone;
}
