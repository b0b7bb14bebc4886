#include "input/x11/clipboard_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "input/clipboard_jobs.h"
#include "platform/log.h"
#include "platform/x11_display.h"
#include "platform/x11_errors.h"

namespace input {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kClipLog = "tessaline_pro::clipboard";
// Longer than the caller's 2000 ms, so a hung owner answers the caller with its time-out text
// and the worker is free again soon after.
constexpr auto kOwnerWait = std::chrono::milliseconds(3000);
// The most an owner that keeps writing its answer is waited for.
constexpr auto kOwnerWritingWait = std::chrono::milliseconds(30000);
// A MULTIPLE request lists a few targets; one listing more is refused unread.
constexpr long kMaxMultiplePairs = 256;
constexpr int kSequenceWaitMs = 1000;
// The incremental transfers under way at once, all requestors together: each keeps the offer it
// started from, so requestors that start and never take their data cannot hold more than these.
constexpr std::size_t kMaxOutgoing = 16;

std::string display_name(const char* display) {
  if (display != nullptr) return display;
  const char* env = std::getenv("DISPLAY");
  return env != nullptr ? env : "";
}

// Waits until `fd` is readable or `limit` passes (at most 100 ms, so an abandoned job is noticed).
void wait_readable(int fd, Clock::time_point limit) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 100)));
}

class X11Clipboard final : public ClipboardBackend {
 public:
  // `connection` open; used on the worker alone, so its lock is not taken.
  X11Clipboard(std::unique_ptr<X11Display> connection, Display* dpy, X11ClipboardSequence& sequence)
      : connection_(std::move(connection)), dpy_(dpy), sequence_(sequence) {
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, win_, PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    timestamp_ = atom("TIMESTAMP");
    multiple_ = atom("MULTIPLE");
    incr_ = atom("INCR");
    atom_pair_ = atom("ATOM_PAIR");
    transfer_ = atom("TLP_CLIPBOARD");
    stamp_ = atom("TLP_CLIPBOARD_TIME");
    // One property write stays well inside one request, big requests or not.
    chunk_ = static_cast<std::size_t>(XMaxRequestSize(dpy_)) * 4 - 1024;
    read_cap_ = std::max<std::size_t>(XExtendedMaxRequestSize(dpy_), XMaxRequestSize(dpy_)) * 4;
    XFlush(dpy_);
  }

  ~X11Clipboard() override { XDestroyWindow(dpy_, win_); }

  // None once the X server is gone: the closed connection would wake the worker without end.
  int event_fd() override { return x_server_gone(dpy_) ? -1 : ConnectionNumber(dpy_); }

  void serve() override {
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      handle(ev);
    }
    XFlush(dpy_);
  }

  Result<std::vector<std::string>> targets(const AbandonFlag& abandoned) override {
    if (owning()) {
      std::vector<std::string> names;
      for (const ClipTarget& t : *offer_) names.push_back(t.name);
      return names;
    }
    auto data = convert(targets_, abandoned);
    if (!data) return std::unexpected(data.error());
    std::vector<std::string> names;
    if (!*data || (*data)->type != XA_ATOM) return names;
    for (const unsigned long a : (*data)->longs) {
      if (a == None) continue;
      char* name = XGetAtomName(dpy_, a);
      if (name == nullptr) continue;
      names.emplace_back(name);
      XFree(name);
    }
    return names;
  }

  Result<std::optional<std::string>> read(const std::string& target,
                                          const AbandonFlag& abandoned) override {
    if (owning()) {
      for (const ClipTarget& t : *offer_) {
        if (t.name == target) return std::optional<std::string>(t.bytes);
      }
      return std::optional<std::string>();
    }
    auto data = convert(atom(target.c_str()), abandoned);
    if (!data) return std::unexpected(data.error());
    if (!*data) return std::optional<std::string>();
    return std::optional<std::string>(std::move((*data)->bytes));
  }

  Result<void> own(ClipOffer offer) override {
    const std::uint32_t before = sequence_.value();
    auto when = server_time();
    if (!when) return std::unexpected(when.error());
    XSetSelectionOwner(dpy_, clipboard_, win_, *when);
    if (XGetSelectionOwner(dpy_, clipboard_) != win_) {
      return fail("SetClipboardData failed: the X server refused the selection");
    }
    offer_ = std::make_shared<const ClipOffer>(std::move(offer));
    owned_at_ = *when;
    outgoing_.clear();
    if (!sequence_.wait_change(before, kSequenceWaitMs)) {
      hostlog::warn(kClipLog, "changement du presse-papier non compté");
    }
    return {};
  }

  Result<bool> hand_over(std::chrono::milliseconds limit) override {
    if (!owning()) return false;
    const Atom manager = atom("CLIPBOARD_MANAGER");
    if (XGetSelectionOwner(dpy_, manager) == None) return false;
    // The manager keeps the targets listed in the request's property: every one we offer.
    std::vector<long> kept;
    for (const ClipTarget& t : *offer_) kept.push_back(static_cast<long>(atom(t.name.c_str())));
    XChangeProperty(dpy_, win_, transfer_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(kept.data()), static_cast<int>(kept.size()));
    XConvertSelection(dpy_, manager, atom("SAVE_TARGETS"), transfer_, win_, CurrentTime);
    XFlush(dpy_);
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == SelectionNotify && ev.xselection.requestor == win_ &&
            ev.xselection.selection == manager) {
          XDeleteProperty(dpy_, win_, transfer_);
          XFlush(dpy_);
          return ev.xselection.property != None;
        }
        handle(ev);
      }
      XFlush(dpy_);
      wait_readable(ConnectionNumber(dpy_), end);
    }
    return fail("the clipboard manager did not answer");
  }

 private:
  struct Property {
    Atom type = None;
    std::string bytes;                 // format 8 and 16 data
    std::vector<unsigned long> longs;  // format 32 data
    bool too_large = false;            // past the read cap: deleted unread
  };
  struct Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const ClipOffer> offer;
    std::size_t target;  // its index in `offer`
    std::size_t sent = 0;
    bool finished = false;
    const std::string& data() const { return (*offer)[target].bytes; }
  };

  Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

  bool owning() const { return !offer_->empty() && XGetSelectionOwner(dpy_, clipboard_) == win_; }

  // A time stamp from the server: the time of a zero-length change of our own property.
  Result<Time> server_time() {
    XChangeProperty(dpy_, win_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(dpy_);
    const auto limit = Clock::now() + kOwnerWait;
    while (Clock::now() < limit) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.window == win_ &&
            ev.xproperty.atom == stamp_) {
          return ev.xproperty.time;
        }
        handle(ev);
      }
      XFlush(dpy_);
      wait_readable(ConnectionNumber(dpy_), limit);
    }
    return fail("SetClipboardData failed: no time stamp from the X server");
  }

  // Reads our transfer property (and deletes it). An owner writes at most one request's worth at
  // a time; a property grown past that by appends is deleted unread and reported too large.
  Property take_property() {
    Property out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, win_, transfer_, 0, static_cast<long>(read_cap_ / 4), True,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success) {
      return out;
    }
    if (after != 0) {
      if (data != nullptr) XFree(data);
      XDeleteProperty(dpy_, win_, transfer_);
      out.too_large = true;
      return out;
    }
    out.type = type;
    if (data != nullptr) {
      if (format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        out.longs.assign(longs, longs + count);
      } else {
        out.bytes.assign(reinterpret_cast<const char*>(data), count * (format / 8));
      }
      XFree(data);
    }
    return out;
  }

  // Asks the owner for `target` and waits for it, serving other programs meanwhile. Nothing when
  // there is no owner or it refuses; an error when it does not answer in time.
  Result<std::optional<Property>> convert(Atom target, const AbandonFlag& abandoned) {
    if (XGetSelectionOwner(dpy_, clipboard_) == None) return std::optional<Property>();
    XDeleteProperty(dpy_, win_, transfer_);
    XConvertSelection(dpy_, clipboard_, target, transfer_, win_, CurrentTime);
    XFlush(dpy_);
    // An owner still writing its answer into our property (a large one, on a busy server) is
    // answering: each of its writes gives it the wait again, up to a last limit. A caller that
    // gave up ends the wait at once all the same.
    const auto last = Clock::now() + kOwnerWritingWait;
    auto limit = Clock::now() + kOwnerWait;
    bool notified = false;
    bool refused = false;
    while (!notified) {
      if (abandoned.load() || Clock::now() >= limit) return fail(stalled_text());
      while (!notified && XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == SelectionNotify && ev.xselection.requestor == win_ &&
            ev.xselection.selection == clipboard_) {
          notified = true;
          refused = ev.xselection.property == None;
        } else if (ev.type == PropertyNotify && ev.xproperty.window == win_ &&
                   ev.xproperty.atom == transfer_ && ev.xproperty.state == PropertyNewValue) {
          limit = std::min(last, Clock::now() + kOwnerWait);
        } else {
          handle(ev);
        }
      }
      XFlush(dpy_);
      if (!notified) wait_readable(ConnectionNumber(dpy_), limit);
    }
    if (refused) return std::optional<Property>();
    Property first = take_property();
    XFlush(dpy_);
    if (first.too_large) {
      hostlog::warn(kClipLog, "donnée du presse-papier écartée : propriété trop grande");
      return std::optional<Property>();
    }
    if (first.type != incr_) return std::optional<Property>(std::move(first));
    return read_incremental(abandoned);
  }

  // The owner sends its data in pieces, each written once we deleted the last; an empty piece
  // ends it. More than the clipboard's limit gives nothing.
  Result<std::optional<Property>> read_incremental(const AbandonFlag& abandoned) {
    Property whole;
    auto limit = Clock::now() + kOwnerWait;
    for (;;) {
      bool piece = false;
      while (!piece && XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.window == win_ &&
            ev.xproperty.atom == transfer_ && ev.xproperty.state == PropertyNewValue) {
          piece = true;
        } else {
          handle(ev);
        }
      }
      if (piece) {
        Property part = take_property();
        XFlush(dpy_);
        if (part.too_large) return std::optional<Property>();
        if (part.bytes.empty() && part.longs.empty())
          return std::optional<Property>(std::move(whole));
        whole.type = part.type;
        if (whole.bytes.size() + part.bytes.size() > kMaxClipImage)
          return std::optional<Property>();
        whole.bytes += part.bytes;
        whole.longs.insert(whole.longs.end(), part.longs.begin(), part.longs.end());
        limit = Clock::now() + kOwnerWait;
        continue;
      }
      if (abandoned.load() || Clock::now() >= limit) return fail(stalled_text());
      XFlush(dpy_);
      wait_readable(ConnectionNumber(dpy_), limit);
    }
  }

  static std::string stalled_text() {
    return "OpenClipboard failed: the clipboard owner did not answer";
  }

  void handle(const XEvent& ev) {
    switch (ev.type) {
      case SelectionRequest:
        answer(ev.xselectionrequest);
        break;
      case SelectionClear:
        if (ev.xselectionclear.selection == clipboard_) {
          offer_ = std::make_shared<const ClipOffer>();
          outgoing_.clear();
        }
        break;
      case PropertyNotify:
        if (ev.xproperty.state == PropertyDelete) continue_outgoing(ev.xproperty);
        break;
      default:
        break;
    }
  }

  void answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy_;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    const Atom property = req.property == None ? req.target : req.property;
    const bool ours = req.selection == clipboard_ && !offer_->empty() &&
                      (req.time == CurrentTime || req.time >= owned_at_);
    reply.property = ours && put(req.requestor, req.target, property) ? property : None;
    XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy_);
  }

  // Writes `target` into the requestor's `property`; false when we do not offer it.
  bool put(Window requestor, Atom target, Atom property) {
    if (target == targets_) {
      std::vector<long> atoms = {static_cast<long>(targets_), static_cast<long>(timestamp_),
                                 static_cast<long>(multiple_)};
      for (const ClipTarget& t : *offer_) atoms.push_back(static_cast<long>(atom(t.name.c_str())));
      XChangeProperty(dpy_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(atoms.data()),
                      static_cast<int>(atoms.size()));
      return true;
    }
    if (target == timestamp_) {
      long when = static_cast<long>(owned_at_);
      XChangeProperty(dpy_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&when), 1);
      return true;
    }
    if (target == multiple_) return put_multiple(requestor, property);
    for (std::size_t i = 0; i < offer_->size(); ++i) {
      const ClipTarget& t = (*offer_)[i];
      if (atom(t.name.c_str()) != target) continue;
      if (t.bytes.size() <= chunk_) {
        XChangeProperty(dpy_, requestor, property, target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(t.bytes.data()),
                        static_cast<int>(t.bytes.size()));
        return true;
      }
      // Too large for one request: the requestor takes it in pieces.
      XSelectInput(dpy_, requestor, PropertyChangeMask);
      long size = static_cast<long>(t.bytes.size());
      XChangeProperty(dpy_, requestor, property, incr_, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
      // One transfer per requestor and property (a clipboard manager takes the PNG and the BMP
      // of one image side by side): a new request into the same property replaces the one
      // before; past the budget the oldest transfer of all is dropped, whoever started it.
      std::erase_if(outgoing_, [&](const Outgoing& o) {
        return o.requestor == requestor && o.property == property;
      });
      if (outgoing_.size() >= kMaxOutgoing) outgoing_.erase(outgoing_.begin());
      outgoing_.push_back({requestor, property, target, offer_, i});
      return true;
    }
    return false;
  }

  // MULTIPLE: the requestor's property holds (target, property) pairs; a pair we cannot convert
  // gets None as its property.
  bool put_multiple(Window requestor, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, requestor, property, 0, kMaxMultiplePairs * 2, False, atom_pair_,
                           &type, &format, &count, &after, &data) != Success ||
        data == nullptr || format != 32 || after != 0) {
      if (data != nullptr) XFree(data);
      return false;
    }
    std::vector<long> pairs(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
      const Atom target = static_cast<Atom>(pairs[i]);
      const Atom into = static_cast<Atom>(pairs[i + 1]);
      if (target == multiple_ || into == None || !put(requestor, target, into)) pairs[i + 1] = None;
    }
    XChangeProperty(dpy_, requestor, property, atom_pair_, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
  }

  void continue_outgoing(const XPropertyEvent& ev) {
    const auto it = std::ranges::find_if(outgoing_, [&](const Outgoing& o) {
      return o.requestor == ev.window && o.property == ev.atom;
    });
    if (it == outgoing_.end()) return;
    if (it->finished) {
      outgoing_.erase(it);
      return;
    }
    const std::string& data = it->data();
    const std::size_t n = std::min(chunk_, data.size() - it->sent);
    XChangeProperty(dpy_, it->requestor, it->property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data() + it->sent),
                    static_cast<int>(n));
    it->sent += n;
    if (n == 0) it->finished = true;
    XFlush(dpy_);
  }

  std::unique_ptr<X11Display> connection_;
  Display* dpy_;
  X11ClipboardSequence& sequence_;
  Window win_ = None;
  Atom clipboard_, targets_, timestamp_, multiple_, incr_, atom_pair_, transfer_, stamp_;
  std::size_t chunk_ = 0;
  std::size_t read_cap_ = 0;  // the most one property read takes: one request's worth
  // Shared with the incremental transfers under way, which keep the offer they started from.
  std::shared_ptr<const ClipOffer> offer_ = std::make_shared<const ClipOffer>();
  Time owned_at_ = CurrentTime;
  std::vector<Outgoing> outgoing_;
};

}  // namespace

X11ClipboardSequence::~X11ClipboardSequence() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

Result<void> X11ClipboardSequence::start(const char* display) {
  std::unique_lock lock(mu_);
  if (started_) {
    if (start_error_) return std::unexpected(*start_error_);
    return {};
  }
  started_ = true;
  const std::string name = display_name(display);
  auto connection = std::make_unique<X11Display>(name);
  auto opened = connection->display();
  int event_base = 0;
  int error_base = 0;
  if (!opened || !XFixesQueryExtension(*opened, &event_base, &error_base)) {
    start_error_ = Error{0, fmt::format("clipboard sequence: no XFixes on display \"{}\"", name)};
    hostlog::warn(kClipLog, "{}", start_error_->text);
    return std::unexpected(*start_error_);
  }
  Display* dpy = *opened;
  // Closed after the thread that reads it has been joined.
  connection_ = std::move(connection);
  XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "CLIPBOARD", False),
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(dpy, False);
  thread_ = NamedThread("clipboard-seq", [this, dpy, event_base](std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&p, 1, 200);
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != event_base + XFixesSelectionNotify) continue;
        {
          std::lock_guard guard(mu_);
          count_.fetch_add(1);
        }
        changed_.notify_all();
      }
      // Its server gone, the count ends: whoever saw it first has started the program's exit.
      if (x_server_gone(dpy)) return;
    }
  });
  return {};
}

bool X11ClipboardSequence::wait_change(std::uint32_t from, int limit_ms) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(limit_ms),
                           [&] { return count_.load() != from; });
}

Result<std::unique_ptr<ClipboardBackend>> open_x11_clipboard(const char* display,
                                                             X11ClipboardSequence& sequence) {
  const std::string name = display_name(display);
  (void)sequence.start(display);
  auto connection = std::make_unique<X11Display>(name);
  auto dpy = connection->display();
  if (!dpy) return fail(fmt::format("OpenClipboard failed: cannot open display \"{}\"", name));
  return std::unique_ptr<ClipboardBackend>(
      std::make_unique<X11Clipboard>(std::move(connection), *dpy, sequence));
}

ClipboardPlatform x11_clipboard_platform() {
  // Shared by the platform's two functions; the worker's backend, which also counts on it, is
  // stopped before the service lets the platform go.
  auto sequence = std::make_shared<X11ClipboardSequence>();
  ClipboardPlatform platform;
  platform.open = [sequence] { return open_x11_clipboard(nullptr, *sequence); };
  platform.sequence = [sequence] {
    (void)sequence->start(nullptr);
    return sequence->value();
  };
  return platform;
}

}  // namespace input
