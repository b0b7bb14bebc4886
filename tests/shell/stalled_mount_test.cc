// Every command of the table against a mount that never answers: the page-call thread and the
// workers must stay free, so that heartbeats and frames are answered while the calls that name
// the mount wait on the blocking pool.
#include "support/stalled_mount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command/async_runtime.h"
#include "shell/command_table.h"
#include "shell/shell_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace shell {
namespace {

using framework::Json;
using Clock = std::chrono::steady_clock;

// Commands that put something in front of the person whatever they are given (a file dialog,
// the session lock) and name no path: left out.
bool shows_something_to_the_person(std::string_view name) {
  return name == "pick_installer_file" || name == "lock_workstation";
}

// Waits for `pending` to be answered, at most `limit`.
bool answered_within(const framework::FakeRuntime::PendingCall& pending, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (!*pending.answer && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return static_cast<bool>(*pending.answer);
}

TEST(StalledMount, NoCommandHoldsThePageCallThreadOrTheWorkers) {
  TempDir dir;
  ScopedEnv env;
  for (const char* sub : {"home", "data", "config", "machine", "pipes", "runtime"}) {
    std::filesystem::create_directories(dir / sub);
  }
  std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
  env.set("HOME", (dir / "home").c_str());
  env.set("XDG_DATA_HOME", (dir / "data").c_str());
  env.set("XDG_CONFIG_HOME", (dir / "config").c_str());
  env.set("XDG_RUNTIME_DIR", (dir / "runtime").c_str());
  env.set("TLP_MACHINE_DATA_DIR", (dir / "machine").c_str());
  env.set("TLP_PIPE_DIR", (dir / "pipes").c_str());
  env.set("LOCALAPPDATA", nullptr);

  // Declared after the folder that holds it: unmounted before the folder is removed.
  test_support::StalledMount mount(dir.path());
  ASSERT_TRUE(mount.mounted()) << mount.error();
  const std::string folder = (mount.root() / "dossier").string();
  const std::string file = folder + "/rapport.pdf";
  // Every argument a command may read a path from names the mount; the others a command needs
  // to get that far.
  const Json body = {
      {"path", file},
      {"parent", folder},
      {"name", "nouveau"},
      {"destDir", folder},
      {"filename", "rapport.pdf"},
      {"resumePath", folder + "/rapport.pdf.t1~10.tlppart"},
      {"transferId", "t1"},
      {"hostSide", false},
      {"total", 10},
      {"offset", 0},
      {"len", 10},
      {"displayId", 0},
  };

  ShellApp app;
  // The page-call thread is this one: a call that waits here stops the loop below. A guard
  // answers the mount's requests with errors once one call has been on this thread for 20 s, so
  // that the test ends and names it.
  std::mutex mu;
  std::condition_variable done_cv;
  bool finished = false;
  const char* current = nullptr;  // the call being dispatched, and since when
  Clock::time_point current_since;
  std::string stuck;
  std::thread guard([&] {
    std::unique_lock lock(mu);
    while (!done_cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return finished; })) {
      if (current != nullptr && Clock::now() - current_since > std::chrono::seconds(20)) {
        stuck = current;
        lock.unlock();
        mount.release();
        return;
      }
    }
  });

  std::vector<framework::FakeRuntime::PendingCall> calls;
  std::vector<std::string_view> names;
  const auto dispatch = [&](std::string_view name) {
    {
      std::lock_guard lock(mu);
      current = name.data();
      current_since = Clock::now();
    }
    calls.push_back(app.fake().call("main", std::string(name), body));
    names.push_back(name);
    app.fake().drain();
    std::lock_guard lock(mu);
    current = nullptr;
  };
  for (const Command& row : command_table()) {
    if (!shows_something_to_the_person(row.name)) dispatch(row.name);
  }
  const auto answered = [](const framework::FakeRuntime::PendingCall& call) {
    return static_cast<bool>(*call.answer);
  };
  // The blocking pool never queues: on a loaded machine it can be full of other rows' short
  // waits when the rows that name the mount come, and those are refused as busy. Once every
  // call has ended, the refused ones are called again, and the mount holds what reaches it.
  bool called_again = false;
  for (int i = 0; i < 1000 && mount.held() == 0; ++i) {
    if (!called_again && std::ranges::all_of(calls, answered)) {
      called_again = true;
      const std::size_t first_pass = calls.size();
      for (std::size_t c = 0; c < first_pass; ++c) {
        if (!(*calls[c].answer)->ok && (*calls[c].answer)->error == command::kBlockingPoolBusy) {
          dispatch(names[c]);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What the calls answered so far, for a failure's message.
  const auto answers = [&] {
    std::string text, waiting;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (!answered(calls[i])) {
        waiting += " " + std::string(names[i]);
      } else if (!(*calls[i].answer)->ok) {
        text += std::string(names[i]) + ": " + (*calls[i].answer)->error + "\n";
      }
    }
    return "waiting:" + waiting + "\nerrors:\n" + text;
  };
  {
    std::lock_guard lock(mu);
    finished = true;
  }
  done_cv.notify_all();
  EXPECT_EQ(stuck, "") << "waited on the page-call thread";
  // The mount holds what reached it; the page is answered all the same.
  EXPECT_GT(mount.held(), 0) << answers();
  auto heartbeat = app.fake().call("main", "ui_heartbeat", Json::object());
  auto frame = app.fake().call("main", "capture_frame_jpeg_bin", Json{{"displayId", 0}});
  app.fake().drain();
  EXPECT_TRUE(answered_within(heartbeat, std::chrono::seconds(10))) << "heartbeat";
  EXPECT_TRUE(answered_within(frame, std::chrono::seconds(10))) << "frame";
  EXPECT_GT(mount.held(), 0);

  // Released, every waiting call ends with the mount's error.
  mount.release();
  guard.join();
  for (const auto& call : calls) EXPECT_TRUE(answered_within(call, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace shell
