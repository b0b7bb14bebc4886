// The clipboard worker on a private Xvfb, against xclip on the other side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <random>

#include "input/clipboard_image.h"
#include "input/clipboard_jobs.h"
#include "input/x11/clipboard_x11.h"
#include "platform/base64.h"
#include "platform/named_thread.h"
#include "platform/process_runner.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

// Xlib last: its macros (None, Bool) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace input {
namespace {

class X11ClipboardTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (!find_program("xclip")) GTEST_SKIP() << "xclip is not installed";
    server_ = std::make_unique<XvfbServer>(XvfbServer::Options{});
    const std::string display = server_->display();
    ASSERT_TRUE(sequence_.start(display.c_str()));
    worker_ = make_worker(true);
  }

  // A worker on the test's server; `patient` waits up to 30 s, as converting a large image on a
  // busy machine may take longer than the callers' 2000 ms.
  std::unique_ptr<ClipboardWorker> make_worker(bool patient) {
    ClipboardWorkerOptions o;
    o.open = [this, display = server_->display()] {
      return open_x11_clipboard(display.c_str(), sequence_);
    };
    if (patient) {
      o.wait = [](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  std::chrono::milliseconds, const std::function<bool()>& ready) {
        return cv.wait_for(lock, std::chrono::seconds(30), ready);
      };
    }
    return std::make_unique<ClipboardWorker>(std::move(o));
  }

  // xclip takes the clipboard with the file's bytes as `target`, and keeps serving them.
  void xclip_owns(const std::string& target, const std::string& bytes) {
    const auto file = tmp_ / "in";
    write_file(file, bytes);
    const std::uint32_t before = sequence_.value();
    auto r = run_program({"sh", "-c",
                          "DISPLAY=\"$0\" xclip -selection clipboard -t \"$1\" -i \"$2\" "
                          ">/dev/null 2>&1",
                          server_->display(), target, file.string()});
    ASSERT_TRUE(r && r->exit_code == 0);
    ASSERT_TRUE(sequence_.wait_change(before, 5000));
  }

  std::string xclip_out(const std::string& target) {
    auto r =
        run_program({"sh", "-c", "DISPLAY=\"$0\" xclip -selection clipboard -o -t \"$1\"",
                     server_->display(), target},
                    RunOptions{.time_limit = std::chrono::seconds(20), .max_output = 64 << 20});
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().text);
    return r ? r->out : "";
  }

  template <class T>
  Result<T> run(std::function<Result<T>(ClipboardBackend&, const AbandonFlag&)> body) {
    return worker_->run<T>("test", ClipFor::Person, std::move(body));
  }

  std::unique_ptr<XvfbServer> server_;
  TempDir tmp_;
  X11ClipboardSequence sequence_;
  std::unique_ptr<ClipboardWorker> worker_;
};

std::string noise_png(std::uint32_t w, std::uint32_t h) {
  std::mt19937 rng(7);
  RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
  return encode_png(img).value();
}

TEST_F(X11ClipboardTest, TextBothWaysWithTheSequence) {
  xclip_owns("UTF8_STRING", "d'xclip é");
  auto text = run<std::optional<std::string>>(read_text_job);
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, "d'xclip é");

  const std::uint32_t before = sequence_.value();
  ASSERT_TRUE(run<void>(
      [](ClipboardBackend& b, const AbandonFlag&) { return write_text_job(b, "de l'hôte"); }));
  EXPECT_NE(sequence_.value(), before);  // counted before the write answered
  EXPECT_EQ(xclip_out("UTF8_STRING"), "de l'hôte");
  EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), "de l'hôte");
  const std::string targets = xclip_out("TARGETS");
  for (const char* t : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING"}) {
    EXPECT_NE(targets.find(t), std::string::npos) << targets;
  }
  // While we own it, the probe answers from memory.
  auto probe = run<ClipboardProbe>([&](ClipboardBackend& b, const AbandonFlag& a) {
    return Result<ClipboardProbe>(probe_job(b, a, sequence_.value()));
  });
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->kind, "text");
  EXPECT_EQ(probe->text, "de l'hôte");
}

TEST_F(X11ClipboardTest, FileListsBothWays) {
  xclip_owns("text/uri-list", "file:///tmp/a%20b\r\nfile:///tmp/%C3%A9\r\n");
  auto probe = run<ClipboardProbe>([](ClipboardBackend& b, const AbandonFlag& a) {
    return Result<ClipboardProbe>(probe_job(b, a, 0));
  });
  EXPECT_EQ(probe->kind, "files");
  auto paths = run<std::vector<std::string>>(read_files_job);
  ASSERT_TRUE(paths) << paths.error().text;
  EXPECT_EQ(*paths, (std::vector<std::string>{"/tmp/a b", "/tmp/é"}));

  ASSERT_TRUE(run<void>(
      [](ClipboardBackend& b, const AbandonFlag&) { return write_files_job(b, {"/srv/x y"}); }));
  EXPECT_EQ(xclip_out("text/uri-list"), "file:///srv/x%20y\r\n");
  EXPECT_EQ(xclip_out("x-special/gnome-copied-files"), "copy\nfile:///srv/x%20y");
}

TEST_F(X11ClipboardTest, LargeImagesTravelIncrementally) {
  const std::string png = noise_png(1600, 1600);  // about 10 MB, far above one request
  ASSERT_GT(png.size(), 10'000'000u);
  xclip_owns("image/png", png);
  auto read = run<std::optional<std::string>>(read_image_job);
  ASSERT_TRUE(read && *read) << (read ? "no image" : read.error().text);
  EXPECT_TRUE(base64_decode_strict(**read).value() == png);

  ASSERT_TRUE(run<void>(
      [&](ClipboardBackend& b, const AbandonFlag&) { return write_image_job(b, **read); }));
  const std::string served = xclip_out("image/png");
  auto pixels = decode_png(served);
  ASSERT_TRUE(pixels) << pixels.error().text;
  EXPECT_EQ(pixels->width, 1600u);
  const std::string bmp = xclip_out("image/bmp");
  ASSERT_EQ(bmp.size(), 54u + 1600u * 1600u * 3u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
}

// A requestor that takes several targets at once, as clipboard managers do: in one MULTIPLE
// request, or in requests of their own sent together, each into a property of its own, with the
// incremental transfers read side by side.
class ManyTargetsRequestor {
 public:
  explicit ManyTargetsRequestor(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, win_, PropertyChangeMask);
  }
  ~ManyTargetsRequestor() { XCloseDisplay(dpy_); }

  // Each target's bytes; a refused or unfinished target is missing.
  std::map<std::string, std::string> convert(const std::vector<std::string>& targets,
                                             bool multiple) {
    std::vector<Stream> streams;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      Stream s;
      s.target = atom(targets[i].c_str());
      s.property = atom(("TAKEN_" + std::to_string(i)).c_str());
      streams.push_back(std::move(s));
    }
    const Atom clipboard = atom("CLIPBOARD");
    const Atom pairs_property = atom("PAIRS");
    if (multiple) {
      std::vector<long> pairs;
      for (const Stream& s : streams) {
        pairs.push_back(static_cast<long>(s.target));
        pairs.push_back(static_cast<long>(s.property));
      }
      XChangeProperty(dpy_, win_, pairs_property, atom("ATOM_PAIR"), 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(pairs.data()),
                      static_cast<int>(pairs.size()));
      XConvertSelection(dpy_, clipboard, atom("MULTIPLE"), pairs_property, win_, CurrentTime);
    } else {
      for (const Stream& s : streams) {
        XConvertSelection(dpy_, clipboard, s.target, s.property, win_, CurrentTime);
      }
    }
    XFlush(dpy_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto all_done = [&] {
      return std::ranges::all_of(streams, [](const Stream& s) { return s.done; });
    };
    while (!all_done() && std::chrono::steady_clock::now() < end) {
      if (XPending(dpy_) == 0) {
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == SelectionNotify && multiple) {
        if (ev.xselection.property == None) break;
        const auto answered = read_property(pairs_property);
        for (std::size_t i = 0; i < streams.size(); ++i) {
          const bool kept = 2 * i + 1 < answered.longs.size() &&
                            answered.longs[2 * i + 1] != static_cast<unsigned long>(None);
          if (!kept) {
            streams[i].done = true;
            continue;
          }
          begin(streams[i]);
        }
      } else if (ev.type == SelectionNotify) {
        for (Stream& s : streams) {
          if (s.target != ev.xselection.target) continue;
          if (ev.xselection.property == None) {
            s.done = true;
            continue;
          }
          begin(s);
        }
      } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyNewValue) {
        for (Stream& s : streams) {
          if (!s.incremental || s.done || s.property != ev.xproperty.atom) continue;
          const auto piece = read_property(s.property);
          if (piece.bytes.empty()) {
            s.done = s.whole = true;
          } else {
            s.bytes += piece.bytes;
          }
        }
      }
    }
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].whole) out[targets[i]] = std::move(streams[i].bytes);
    }
    return out;
  }

 private:
  struct Stream {
    Atom target = None;
    Atom property = None;
    std::string bytes;
    bool incremental = false;
    bool done = false;
    bool whole = false;
  };
  struct Read {
    Atom type = None;
    std::string bytes;
    std::vector<unsigned long> longs;
  };

  Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

  // Reads and deletes our property: the deletion of an INCR header asks the owner for its first
  // piece, that of a piece for the next.
  Read read_property(Atom property) {
    Read out;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, win_, property, 0, LONG_MAX / 4, True, AnyPropertyType, &out.type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        out.longs.assign(longs, longs + count);
      } else {
        out.bytes.assign(reinterpret_cast<const char*>(data), count * (format / 8));
      }
    }
    if (data != nullptr) XFree(data);
    XFlush(dpy_);
    return out;
  }

  void begin(Stream& s) {
    const Read first = read_property(s.property);
    if (first.type == atom("INCR")) {
      s.incremental = true;
    } else {
      s.bytes = first.bytes;
      s.done = s.whole = true;
    }
  }

  Display* dpy_;
  Window win_ = None;
};

// Both formats of one image, each larger than one request, reach a requestor that takes them
// together.
TEST_F(X11ClipboardTest, BothImageFormatsReachOneRequestorTogether) {
  const std::string png = noise_png(400, 400);
  ASSERT_TRUE(run<void>([&](ClipboardBackend& b, const AbandonFlag&) {
    return write_image_job(b, base64_encode(png));
  }));
  // What a requestor that takes one target at a time gets.
  const std::string served_png = xclip_out("image/png");
  const std::string served_bmp = xclip_out("image/bmp");
  ASSERT_TRUE(decode_png(served_png));
  ASSERT_EQ(served_bmp.size(), 54u + 400u * 400u * 3u);
  ManyTargetsRequestor requestor(server_->display());
  for (const bool multiple : {true, false}) {
    SCOPED_TRACE(multiple ? "one MULTIPLE request" : "requests sent together");
    const auto got = requestor.convert({"image/png", "image/bmp"}, multiple);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got.at("image/png") == served_png) << got.at("image/png").size();
    EXPECT_TRUE(got.at("image/bmp") == served_bmp) << got.at("image/bmp").size();
  }
}

TEST_F(X11ClipboardTest, OwnerThatNeverAnswers) {
  // A client that takes the clipboard and never reads its events.
  Display* mute = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(mute, nullptr);
  const Window w = XCreateSimpleWindow(mute, DefaultRootWindow(mute), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(mute, XInternAtom(mute, "CLIPBOARD", False), w, CurrentTime);
  XSync(mute, False);
  auto impatient = make_worker(false);
  auto text =
      impatient->run<std::optional<std::string>>("lecture texte", ClipFor::Person, read_text_job);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text,
            "presse-papier indisponible (lecture texte) : propriétaire bloqué — abandon après "
            "2000 ms");
  XCloseDisplay(mute);
  // The worker comes free and answers again once the owner is gone.
  auto after =
      impatient->run<std::optional<std::string>>("lecture texte", ClipFor::Person, read_text_job);
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(*after, std::nullopt);
}

// A clipboard manager on a connection of its own: it owns CLIPBOARD_MANAGER and, asked for
// SAVE_TARGETS, reads every target listed in the request's property from CLIPBOARD's owner, keeps
// them and answers.
class FakeClipboardManager {
 public:
  explicit FakeClipboardManager(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, atom("CLIPBOARD_MANAGER"), win_, CurrentTime);
    XSync(dpy_, False);
    thread_ = NamedThread("clip-manager", [this](std::stop_token stop) { loop(stop); });
  }
  ~FakeClipboardManager() {
    thread_.request_stop();
    thread_.join();
    XCloseDisplay(dpy_);
  }

  std::map<std::string, std::string> saved() {
    std::lock_guard lock(mu_);
    return saved_;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

  bool next_event(XEvent& ev, const std::stop_token& stop) {
    while (XPending(dpy_) == 0) {
      if (stop.stop_requested()) return false;
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&p, 1, 100);
    }
    XNextEvent(dpy_, &ev);
    return true;
  }

  void loop(const std::stop_token& stop) {
    XEvent ev;
    while (next_event(ev, stop)) {
      if (ev.type != SelectionRequest) continue;
      const XSelectionRequestEvent req = ev.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = req.requestor;
      reply.selection = req.selection;
      reply.target = req.target;
      reply.time = req.time;
      reply.property = None;
      if (req.target == atom("SAVE_TARGETS") && req.property != None) {
        for (const Atom target : listed_targets(req.requestor, req.property)) save(target, stop);
        reply.property = req.property;
      }
      XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
      XFlush(dpy_);
    }
  }

  std::vector<Atom> listed_targets(Window requestor, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> targets;
    if (XGetWindowProperty(dpy_, requestor, property, 0, LONG_MAX / 4, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(data);
      targets.assign(atoms, atoms + count);
    }
    if (data != nullptr) XFree(data);
    return targets;
  }

  void save(Atom target, const std::stop_token& stop) {
    const Atom into = atom("KEPT");
    XConvertSelection(dpy_, atom("CLIPBOARD"), target, into, win_, CurrentTime);
    XFlush(dpy_);
    XEvent ev;
    while (next_event(ev, stop)) {
      if (ev.type != SelectionNotify || ev.xselection.target != target) continue;
      if (ev.xselection.property == None) return;
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(dpy_, win_, into, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                         &count, &after, &data);
      if (data == nullptr) return;
      char* name = XGetAtomName(dpy_, target);
      {
        std::lock_guard lock(mu_);
        saved_[name] = std::string(reinterpret_cast<const char*>(data), count * (format / 8));
      }
      XFree(name);
      XFree(data);
      return;
    }
  }

  Display* dpy_;
  Window win_ = None;
  std::mutex mu_;
  std::map<std::string, std::string> saved_;
  NamedThread thread_;
};

TEST_F(X11ClipboardTest, WhatWeOwnIsHandedToTheClipboardManager) {
  const auto hand_over = [](ClipboardBackend& b, const AbandonFlag&) {
    return b.hand_over(std::chrono::milliseconds(1500));
  };
  // Owning nothing, or with no manager running, there is nothing to hand over.
  auto nothing = run<bool>(hand_over);
  ASSERT_TRUE(nothing) << nothing.error().text;
  EXPECT_FALSE(*nothing);
  ASSERT_TRUE(run<void>([](ClipboardBackend& b, const AbandonFlag&) {
    return write_text_job(b, "gardé à la sortie");
  }));
  auto no_manager = run<bool>(hand_over);
  ASSERT_TRUE(no_manager) << no_manager.error().text;
  EXPECT_FALSE(*no_manager);

  FakeClipboardManager manager(server_->display());
  auto handed = run<bool>(hand_over);
  ASSERT_TRUE(handed) << handed.error().text;
  EXPECT_TRUE(*handed);
  const auto saved = manager.saved();
  EXPECT_EQ(saved.at("UTF8_STRING"), "gardé à la sortie");
  EXPECT_EQ(saved.at("text/plain;charset=utf-8"), "gardé à la sortie");
}

// An owner that answers with a property grown by appends past what one request can carry: we
// take none of it.
TEST_F(X11ClipboardTest, OversizedAnswerIsDroppedUnread) {
  Display* owner = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(owner, nullptr);
  const Window w = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(owner, XInternAtom(owner, "CLIPBOARD", False), w, CurrentTime);
  XSync(owner, False);
  const std::size_t one_request =
      std::max<std::size_t>(XExtendedMaxRequestSize(owner), XMaxRequestSize(owner)) * 4;
  const std::string piece(std::min<std::size_t>(one_request / 2, 4 << 20), 'x');
  NamedThread serving("big-owner", [&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (XPending(owner) == 0) {
        pollfd p{ConnectionNumber(owner), POLLIN, 0};
        ::poll(&p, 1, 50);
        continue;
      }
      XEvent ev;
      XNextEvent(owner, &ev);
      if (ev.type != SelectionRequest) continue;
      const XSelectionRequestEvent req = ev.xselectionrequest;
      for (std::size_t written = 0; written <= one_request; written += piece.size()) {
        XChangeProperty(owner, req.requestor, req.property, req.target, 8, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(piece.data()),
                        static_cast<int>(piece.size()));
      }
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = req.requestor;
      reply.selection = req.selection;
      reply.target = req.target;
      reply.property = req.property;
      reply.time = req.time;
      XSendEvent(owner, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
      XFlush(owner);
    }
  });
  auto read = run<std::optional<std::string>>(
      [](ClipboardBackend& b, const AbandonFlag& a) { return b.read("application/x-big", a); });
  serving = NamedThread();
  XCloseDisplay(owner);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_FALSE(read->has_value()) << (*read)->size() << " bytes taken";
}

TEST(X11Clipboard, UnreachableDisplay) {
  X11ClipboardSequence sequence;
  auto opened = open_x11_clipboard(":4242", sequence);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, "OpenClipboard failed: cannot open display \":4242\"");
}

}  // namespace
}  // namespace input
