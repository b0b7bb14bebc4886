// The Chromium backend end to end: a real browser on the X display (the suite runs under
// xvfb-run), the placeholder or built pages, and commands of the test's own.
#include "framework/chromium/chromium_runtime.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "config/security_policy.h"
#include "framework/app_handle.h"
#include "framework/builder.h"
#include "framework/chromium/call_road.h"
#include "framework/chromium/chromium_window.h"
#include "framework/origins.h"
#include "platform/panic.h"
#include "platform/process_table.h"
#include "framework/close_button.h"
#include "framework/screen_popups.h"
#include "support/temp_dir.h"

namespace framework {
namespace {

std::vector<WindowDefinition> definitions() {
  WindowDefinition main{"main", "index.html", 1024, 768, 800, 600, "Velmora Lite", false, false, true, std::nullopt, false};
  WindowDefinition chat{"chat", "chat.html", 380, 560, 320, 420, "Messagerie", false, true, true, std::nullopt, false};
  WindowDefinition safety{"safety", "safety.html", 420, 360, 320, 240, "Code", false, true, true, std::nullopt, false};
  return {main, chat, safety};
}

bool test_commands(Invocation inv) {
  const std::string& c = inv.command();
  if (c == "echo") {
    inv.resolve(std::get<Json>(inv.body()));
  } else if (c == "echo_bytes") {
    const auto* b = std::get_if<Bytes>(&inv.body());
    inv.resolve(b ? *b : Bytes{});
  } else if (c == "bytes") {
    Bytes out(1 << 20);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7);
    inv.resolve(std::move(out));
  } else if (c == "fails") {
    inv.reject("Aucun fichier « x »");
  } else if (c == "who") {
    inv.resolve(Json(inv.window_label()));
  } else if (c == "stream") {
    auto ch = inv.app().channel(inv.window_label(), std::get<Json>(inv.body())["onEvent"]);
    if (!ch) {
      inv.reject(ch.error().text);
      return true;
    }
    // From another thread, as the terminal's reader does.
    std::thread([ch = *ch] {
      for (int i = 0; i < 100; ++i) (void)ch.send(Json{{"i", i}});
      (void)ch.send(Bytes{1, 2, 3});
    }).join();
    inv.resolve(Json());
  } else {
    inv.release();
    return false;
  }
  return true;
}

// Runs `f` on the main thread and waits for its value.
template <class F>
auto on_main(AppHandle h, F f) -> decltype(f()) {
  std::promise<decltype(f())> p;
  EXPECT_TRUE(h.run_on_main([&] { p.set_value(f()); }));
  return p.get_future().get();
}

Result<Json> eval(AppHandle h, const std::string& label, const std::string& script) {
  std::promise<Result<Json>> p;
  EXPECT_TRUE(h.run_on_main([&] {
    auto w = h.get_window(label);
    if (!w) {
      p.set_value(fail("no window " + label));
      return;
    }
    w->execute_script(script, [&p](Result<Json> r) { p.set_value(std::move(r)); });
  }));
  return p.get_future().get();
}

// Polls `script` until it answers true, at most 15 s.
bool wait_for(AppHandle h, const std::string& label, const std::string& script) {
  for (int i = 0; i < 150; ++i) {
    auto r = eval(h, label, script);
    if (r && *r == Json(true)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<int> renderers_of(int browser) {
  std::vector<int> out;
  const auto snapshot = snapshot_processes();
  std::vector<int> tree{browser};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : snapshot) {
      if (std::find(tree.begin(), tree.end(), static_cast<int>(p.parent_pid)) != tree.end() &&
          std::find(tree.begin(), tree.end(), static_cast<int>(p.pid)) == tree.end()) {
        tree.push_back(static_cast<int>(p.pid));
        grew = true;
      }
    }
  }
  for (int pid : tree) {
    auto cmd = read_process_command_line(static_cast<std::uint32_t>(pid));
    if (cmd && cmd->find("--type=renderer") != std::string::npos) out.push_back(pid);
  }
  return out;
}

// Whether the runtime built every window of the definitions. It leaves out a window the browser
// did not show in time (a machine under heavy load), and a setup that reached for it found none:
// the setup then ends the app with 1 and the test fails on that, naming the window.
bool all_windows_built(AppHandle& app) {
  for (const auto& d : definitions()) {
    if (app.get_window(d.label) == nullptr) {
      ADD_FAILURE() << "window " << d.label << " not built";
      app.exit(1);
      return false;
    }
  }
  return true;
}

class ChromiumRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (xvfb-run)";
    mark_main_thread();
  }
};

const AssetServer& test_assets() {
  static const AssetServer assets(embedded_assets(),
                                  std::string(config::kContentSecurityPolicy), random_nonce);
  return assets;
}

Result<std::unique_ptr<App>> build_app(Builder& builder, const TempDir& profile) {
  return builder.build(AppConfig{"test.chromium", definitions(), std::nullopt}, [&](AppCore& core) {
    LaunchOptions options;
    options.profile_dir = profile.path();
    return ChromiumRuntime::start(core, options, test_assets());
  });
}

TEST_F(ChromiumRuntimeTest, WindowsPagesAndBridge) {
  TempDir profile;
  struct Seen {
    std::vector<std::string> hidden_sizes;
    std::string location, title, csp, json, bytes, error, unknown, refused, raw_echo, channel,
        who_chat, who_later, after_escape, emitted;
  };
  // Shared with the driver thread, which may outlive run() when the program ends early.
  auto shared = std::make_shared<Seen>();
  Seen& seen = *shared;

  Builder builder;
  builder.invoke_handler(test_commands);
  builder.setup([&](AppHandle& app) -> Result<void> {
    if (!all_windows_built(app)) return {};
    for (const auto& w : app.windows()) {
      auto visible = w->is_visible();
      auto size = w->outer_size();
      seen.hidden_sizes.push_back(fmt::format("{} {} {}x{}", w->label(),
                                              visible && !*visible ? "hidden" : "shown",
                                              size ? size->width : 0, size ? size->height : 0));
    }
    (void)app.get_window("main")->show();
    // The page-side checks run from a driver thread; every step goes through the main loop.
    std::thread([shared, app]() mutable {
      Seen& seen = *shared;
      const auto s = [](const Result<Json>& r) { return r ? r->dump() : "error: " + r.error().text; };
      wait_for(app, "main", "document.readyState === 'complete' && !!window.__TLP_IPC__");
      wait_for(app, "chat", "document.readyState === 'complete' && !!window.__TLP_IPC__");
      seen.location = s(eval(app, "main", "location.href"));
      seen.csp = s(eval(app, "main",
                        "fetch('/').then(r => r.headers.get('content-security-policy'))"));
      seen.json = s(eval(app, "main", "__TLP_IPC__.invoke('echo', {a: 1, s: 'é'})"));
      seen.bytes = s(eval(app, "main",
                          "__TLP_IPC__.invoke('bytes').then(b => { const u = new Uint8Array(b); "
                          "return [b instanceof ArrayBuffer, u.length, u[1], u[1000]]; })"));
      seen.raw_echo = s(eval(app, "main",
                             "__TLP_IPC__.invoke('echo_bytes', new Uint8Array([0, 255, 7]))"
                             ".then(b => Array.from(new Uint8Array(b)))"));
      const std::string rejection = ".then(() => 'resolved', e => e)";
      seen.error = s(eval(app, "main", "__TLP_IPC__.invoke('fails')" + rejection));
      seen.unknown = s(eval(app, "main", "__TLP_IPC__.invoke('nope')" + rejection));
      seen.refused = s(eval(app, "main", "__TLP_IPC__.invoke('plugin:event|listen')" + rejection));
      seen.channel = s(eval(app, "main",
                            "(async () => { const ch = new __TLP_IPC__.Channel(); const got = []; "
                            "ch.onmessage = m => got.push(m instanceof ArrayBuffer ? "
                            "Array.from(new Uint8Array(m)) : m.i); "
                            "await __TLP_IPC__.invoke('stream', {onEvent: ch}); "
                            "for (let i = 0; i < 50 && got.length < 101; i++) "
                            "await new Promise(r => setTimeout(r, 50)); "
                            "return got.length === 101 && got.slice(0, 100).every((v, i) => v === i) "
                            "? got[100] : got; })()"));
      seen.who_chat = s(eval(app, "chat", "__TLP_IPC__.invoke('who')"));
      // A window that start-up did not build is opened when asked for, from main's page.
      const WindowDefinition later{"later", "chat.html", 300, 300, std::nullopt, std::nullopt,
                                   "Plus tard", false, false, false, std::nullopt, false};
      if (on_main(app, [&app, &later] { return app.create_window(later).has_value(); })) {
        wait_for(app, "later", "document.readyState === 'complete' && !!window.__TLP_IPC__");
        seen.who_later = s(eval(app, "later", "__TLP_IPC__.invoke('who')"));
      }
      (void)eval(app, "chat",
                 "window.got = []; addEventListener('tlp://host-shutdown', e => got.push(e.detail)); "
                 "true");
      app.emit("tlp://host-shutdown", Json{{"n", 1}});
      wait_for(app, "chat", "got.length === 1");
      seen.emitted = s(eval(app, "chat", "got"));
      (void)eval(app, "main", "location.href = 'https://example.invalid/'; true");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      seen.after_escape = s(eval(app, "main", "location.origin"));
      app.exit(0);
    }).detach();
    return {};
  });
  auto app = build_app(builder, profile);
  ASSERT_TRUE(app) << app.error().text;
  EXPECT_EQ((*app)->run(), 0);

  EXPECT_EQ(seen.hidden_sizes, (std::vector<std::string>{"main hidden 1024x768",
                                                         "chat hidden 380x560",
                                                         "safety hidden 420x360"}));
  EXPECT_EQ(seen.location, "\"http://app.localhost/index.html\"");
  EXPECT_NE(seen.csp.find("script-src 'self'"), std::string::npos) << seen.csp;
  EXPECT_EQ(seen.json, R"({"a":1,"s":"é"})");
  EXPECT_EQ(seen.bytes, "[true,1048576,7,88]");
  EXPECT_EQ(seen.raw_echo, "[0,255,7]");
  EXPECT_EQ(seen.error, "\"Aucun fichier « x »\"");
  EXPECT_EQ(seen.unknown, "\"Command nope not found\"");
  EXPECT_EQ(seen.refused, "\"Command plugin:event|listen not allowed by ACL\"");
  EXPECT_EQ(seen.channel, "[1,2,3]");
  EXPECT_EQ(seen.who_chat, "\"chat\"");
  EXPECT_EQ(seen.who_later, "\"later\"");
  EXPECT_EQ(seen.after_escape, "\"http://app.localhost\"");
  EXPECT_EQ(seen.emitted, R"([{"n":1}])");
}

// Byte replies travel through the loopback listener (the page's call continued there inside the
// browser) and arrive whole at every size; an address of that listener serves the page once, and
// not at all without its key. (A foreign Origin is refused as well: loopback_listener_test forges one.)
TEST_F(ChromiumRuntimeTest, ByteRepliesComeWholeThroughTheListenerOnceAndOnlyWithItsKey) {
  TempDir profile;
  ChromiumRuntime* runtime = nullptr;
  struct Seen {
    std::string sizes, direct;
    std::uint64_t served = 0;
  };
  // Shared with the driver thread, which may outlive run().
  auto shared = std::make_shared<Seen>();
  Builder builder;
  builder.invoke_handler([](Invocation inv) {
    if (inv.command() != "sized") {
      inv.release();
      return false;
    }
    Bytes out(std::get<Json>(inv.body())["n"].get<std::size_t>());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 31 + (i >> 16));
    inv.resolve(std::move(out));
    return true;
  });
  builder.setup([shared, &runtime](AppHandle& app) -> Result<void> {
    std::thread([shared, runtime, app]() mutable {
      auto& [sizes, direct, served] = *shared;
      const auto s = [](const Result<Json>& r) { return r ? r->dump() : "error: " + r.error().text; };
      wait_for(app, "main", "document.readyState === 'complete' && !!window.__TLP_IPC__");
      // The document's calls take the call connection once it is open (before that, and on a
      // slow machine that can be a while after the page loaded, they go by fetch).
      for (int i = 0; i < 600 && runtime->call_road()->open_connections() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      sizes = s(eval(app, "main", R"JS((async () => {
        const out = [];
        for (const n of [0, 1, 8 << 20]) {
          const b = await __TLP_IPC__.invoke('sized', {n});
          const u = new Uint8Array(b);
          let whole = b instanceof ArrayBuffer && u.length === n;
          for (let i = 0; whole && i < n; i++) whole = u[i] === ((i * 31 + (i >> 16)) & 255);
          out.push([n, whole]);
        }
        return out;
      })())JS"));
      served = runtime->loopback_listener()->served();
      const std::string once = runtime->loopback_listener()->offer(Bytes{1, 2, 3});
      std::string keyless = runtime->loopback_listener()->offer(Bytes{4});
      keyless.erase(keyless.find('?'));
      direct = s(eval(app, "main", fmt::format(R"JS((async () => {{
        const get = (u) => fetch(u, {{cache: 'no-store'}}).then(r => r.arrayBuffer())
            .then(b => Array.from(new Uint8Array(b)), () => 'nothing');
        return [await get('{0}'), await get('{0}'), await get('{1}')];
      }})())JS", once, keyless)));
      app.exit(0);
    }).detach();
    return {};
  });
  auto app = builder.build(AppConfig{"test.chromium", definitions(), std::nullopt},
                           [&](AppCore& core) -> Result<std::unique_ptr<Runtime>> {
                             LaunchOptions options;
                             options.profile_dir = profile.path();
                             auto rt = ChromiumRuntime::start(core, options, test_assets());
                             if (rt) runtime = static_cast<ChromiumRuntime*>(rt->get());
                             return rt;
                           });
  ASSERT_TRUE(app) << app.error().text;
  ASSERT_NE(runtime->loopback_listener(), nullptr);
  ASSERT_NE(runtime->call_road(), nullptr);
  EXPECT_EQ((*app)->run(), 0);
  EXPECT_EQ(shared->sizes, "[[0,true],[1,true],[8388608,true]]");
  // The calls came over the window's call connection, their bytes in binary frames: the
  // listener's one-time replies (the fetch road's) were not needed.
  EXPECT_EQ(shared->served, 0u);
  EXPECT_EQ(shared->direct, R"([[1,2,3],"nothing","nothing"])");
}

TEST_F(ChromiumRuntimeTest, RendererAndBrowserExitsReachTheFailureHandler) {
  TempDir profile;
  // Shared with the handler and the driver thread, which may outlive run().
  auto shared = std::make_shared<std::vector<ProcessFailure>>();
  std::vector<ProcessFailure>& failures = *shared;
  Builder builder;
  builder.setup([shared](AppHandle& app) -> Result<void> {
    if (!all_windows_built(app)) return {};
    app.get_window("main")->on_process_failed(
        [shared](const ProcessFailure& f) { shared->push_back(f); });
    std::thread([shared, app]() mutable {
      std::vector<ProcessFailure>& failures = *shared;
      wait_for(app, "main", "document.readyState === 'complete'");
      // Without a browser there is nothing of ours to end (pid 0 would name every process).
      const int browser = app.browser_pid().value_or(0);
      if (browser <= 0) return app.exit(1);
      for (int pid : renderers_of(browser)) kill(pid, SIGKILL);
      for (int i = 0; i < 100 && on_main(app, [&] { return failures.size(); }) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      kill(browser, SIGKILL);
      for (int i = 0; i < 100 && on_main(app, [&] { return failures.size(); }) < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      app.exit(0);
    }).detach();
    return {};
  });
  auto app = build_app(builder, profile);
  ASSERT_TRUE(app) << app.error().text;
  EXPECT_EQ((*app)->run(), 0);
  ASSERT_GE(failures.size(), 2u);
  EXPECT_EQ(failures.front().kind, 1);
  EXPECT_EQ(failures.back().kind, 0);
}

TEST_F(ChromiumRuntimeTest, CloseButtonIsACloseRequestAHookCanRefuseReloadsAreNot) {
  TempDir profile;
  struct Seen {
    std::vector<std::string> events;
    std::vector<bool> reloads;
  };
  // Shared with the hook and the driver thread, which may outlive run().
  auto shared = std::make_shared<Seen>();
  Builder builder;
  builder.on_window_event([shared](Window& w, WindowEvent& e) {
    auto& events = shared->events;
    if (e.kind() == WindowEvent::Kind::Destroyed) {
      events.push_back("destroyed " + w.label());
      return;
    }
    events.push_back("close " + w.label());
    if (w.label() == "main") e.prevent_close();
  });
  builder.setup([shared](AppHandle& app) -> Result<void> {
    if (!all_windows_built(app)) return {};
    (void)app.get_window("main")->show();
    (void)app.get_window("chat")->show();
    std::thread([shared, app]() mutable {
      auto& events = shared->events;
      auto& reloads = shared->reloads;
      wait_for(app, "main", "document.readyState === 'complete'");
      wait_for(app, "chat", "document.readyState === 'complete'");
      const auto x_window = [&app](const char* label) {
        return on_main(app, [&] {
          auto w = std::dynamic_pointer_cast<ChromiumWindow>(app.get_window(label));
          return w ? w->own_x_window() : XWindowId{0};
        });
      };
      const auto count = [&] { return on_main(app, [&] { return events.size(); }); };
      click_close_button(x_window("main"));
      for (int i = 0; i < 100 && count() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      click_close_button(x_window("chat"));
      for (int i = 0; i < 100 && count() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Our reload and the page's own reload are no close requests.
      (void)eval(app, "main", "window.before = 1; true");
      on_main(app, [&] {
        const auto main = app.get_window("main");  // gone after a wrongly accepted close
        return main != nullptr && main->reload().has_value();
      });
      reloads.push_back(
          wait_for(app, "main", "document.readyState === 'complete' && window.before === undefined"));
      (void)eval(app, "main", "window.before = 1; setTimeout(() => location.reload(), 10); true");
      reloads.push_back(
          wait_for(app, "main", "document.readyState === 'complete' && window.before === undefined"));
      // Give a wrongly accepted close of main the time to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      app.exit(on_main(app, [&] { return app.get_window("main") != nullptr; }) ? 0 : 1);
    }).detach();
    return {};
  });
  auto app = build_app(builder, profile);
  ASSERT_TRUE(app) << app.error().text;
  EXPECT_EQ((*app)->run(), 0);
  EXPECT_EQ(shared->events,
            (std::vector<std::string>{"close main", "close chat", "destroyed chat"}));
  EXPECT_EQ(shared->reloads, (std::vector<bool>{true, true}));
}

// Without a window manager (the suite's X server has none) full screen moves the window over the
// screen itself: the browser is not asked, so its exit bubble never covers the page; leaving puts
// the window back where it was, at its size.
TEST_F(ChromiumRuntimeTest, FullScreenCoversTheScreenWithoutTheBrowsersBubbleAndGivesThePlaceBack) {
  TempDir profile;
  struct Seen {
    std::string before, full, after;
    std::vector<Rect> popups;
  };
  auto shared = std::make_shared<Seen>();
  Builder builder;
  builder.setup([shared](AppHandle& app) -> Result<void> {
    if (!all_windows_built(app)) return {};
    (void)app.get_window("main")->show();
    std::thread([shared, app]() mutable {
      Seen& seen = *shared;
      wait_for(app, "main", "document.readyState === 'complete'");
      const auto bounds = [&app] {
        return on_main(app, [&app] {
          auto w = app.get_window("main");
          auto p = w->outer_position();
          auto s = w->outer_size();
          return p && s ? fmt::format("{},{} {}x{}", p->x, p->y, s->width, s->height) : "error";
        });
      };
      const auto until_bounds = [&](const std::string& want) {
        std::string now;
        for (int i = 0; i < 150 && (now = bounds()) != want; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return now;
      };
      seen.before = bounds();
      const Size screen = screen_size();
      on_main(app, [&app] { return app.get_window("main")->set_fullscreen(true).has_value(); });
      seen.full = until_bounds(fmt::format("0,0 {}x{}", screen.width, screen.height));
      // The browser's bubble comes at once with its own full screen and stays for seconds: looked
      // for over one second.
      for (int i = 0; i < 10 && seen.popups.empty(); ++i) {
        seen.popups = popups_on_screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      on_main(app, [&app] { return app.get_window("main")->set_fullscreen(false).has_value(); });
      seen.after = until_bounds(seen.before);
      app.exit(0);
    }).detach();
    return {};
  });
  auto app = build_app(builder, profile);
  ASSERT_TRUE(app) << app.error().text;
  EXPECT_EQ((*app)->run(), 0);
  const Size screen = screen_size();
  EXPECT_EQ(shared->full, fmt::format("0,0 {}x{}", screen.width, screen.height));
  EXPECT_TRUE(shared->popups.empty()) << shared->popups.size() << " window(s) over the page, the first at "
                                      << shared->popups[0].left << "," << shared->popups[0].top;
  EXPECT_EQ(shared->after, shared->before);
  EXPECT_NE(shared->before, shared->full);
}

}  // namespace
}  // namespace framework
