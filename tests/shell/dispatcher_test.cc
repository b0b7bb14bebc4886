#include "shell/dispatcher.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "platform/panic.h"
#include "admin/terminal.h"
#include "shell/command_table.h"
#include "shell/shell_app.h"

namespace shell {
namespace {

using framework::Json;

TEST(CommandTable, HoldsTheCommandsOfEveryFeatureOnce) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 213u);
  // How many names have each length: a cross-check of the table's spelling.
  const std::map<std::size_t, int> kLengths = {
      {7, 1},   {8, 1},   {9, 2},   {10, 7},  {11, 11}, {12, 10}, {13, 12}, {14, 12}, {15, 11},
      {16, 19}, {17, 14}, {18, 21}, {19, 17}, {20, 13}, {21, 13}, {22, 16}, {23, 12}, {24, 7},
      {25, 1},  {26, 1},  {27, 3},  {28, 3},  {29, 1},  {30, 2},  {31, 1},  {33, 2}};
  std::map<std::size_t, int> lengths;
  for (const Command& c : table) {
    ++lengths[c.name.size()];
    // Every name reaches its own row and no other.
    EXPECT_EQ(find_command(c.name), &c) << c.name;
    EXPECT_EQ(c.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
              std::string_view::npos)
        << c.name;
  }
  EXPECT_EQ(lengths, kLengths);
}

// Where each command runs. Every command not listed here is answered at once on the page-call
// thread. A command that waits outside (a dialog, a child, a pipe, the supervisor, the network, a
// foreign clipboard owner, the disk, a path a page or a peer named) must be on the blocking pool,
// never on the workers; one that waits for the browser says so.
TEST(CommandTable, EveryCommandRunsWhereItsKindSays) {
  const std::set<std::string_view> kWorker = {
      "ui_heartbeat",  "host_signaling_state",  "ui_breadcrumb", "capture_frame",
      "capture_frame_jpeg", "capture_frame_jpeg_bin", "diagnose_input_target",
      // the pointer, the monitors and the capture's opening and closing, over the capture's X
      // connection: they may wait for a capture or connect
      "get_mouse_position", "list_displays", "get_display_info", "select_display", "init_capture",
      "stop_capture",
      // a first call connects to the X server: the clipboard's sequence, the keys' state
      "clipboard_sequence", "is_key_pressed",
  };
  // Window commands that make a DevTools round trip (bounds, focus, a window built).
  const std::set<std::string_view> kBrowser = {
      "show_window", "set_host_capture_window", "minimize_main_window", "set_window_fullscreen",
      "open_chat_window", "open_safety_window", "gdm_spike_set_offscreen", "session_window_open",
      "session_windows_show_all",
      // DevTools locked in every window
      "technician_session_set",
  };
  const std::set<std::string_view> kBlocking = {
      // dialogs and child processes
      "pick_installer_file", "save_qr_png", "print_qr_png", "open_external_url",
      "reveal_in_explorer", "secure_opt_in_disable", "decrypt_recording",
      // the supervisor
      "client_station_enroll", "client_station_refresh", "client_station_clear",
      "client_station_consume_code", "client_station_dismiss_code_error", "run_approved_script",
      "install_approved_app", "approve_uac", "audit_uac_action", "audit_session_event",
      "request_reboot", "write_prelogin_config", "disarm_prelogin_host", "pm_service_action",
      "pm_service_startup",
      // the system bus, the network, measuring intervals, system tools, the X server
      "lock_workstation", "wake_send_magic_packet", "wake_get_local_macs", "pm_list_processes",
      "pm_list_services",
      "collect_inventory", "collect_telemetry", "pm_kill_process",
      // every process's session and command line (the consent prompt's); the machine's
      // figures, every mounted volume's among them
      "is_uac_prompt_active", "decline_uac", "get_live_stats_snapshot",
      // the clipboard's owner is another program
      "get_clipboard_text", "set_clipboard_text", "get_clipboard_content", "sync_remote_clipboard",
      "get_clipboard_image_png", "set_clipboard_image_png", "get_clipboard_file_list",
      "set_clipboard_files", "clip_probe",
      // whatever the technician or the page names: listings, hashing, reads, writes, folders
      "list_directory", "list_drives", "hash_file_sha256", "get_file_info", "path_exists",
      "create_directory", "ft_read_chunk", "ft_open_write", "ft_write_chunk", "ft_write_intake",
      "ft_suspend_write", "ft_close_write", "ft_abort_write", "ft_find_partial",
      "ft_discard_partial", "save_text_file", "save_screenshot",
      // the disk: the recording, the sign-in store, markers and settings, the folders read from
      // files, the session log
      "start_recording", "append_recording_chunk", "finish_recording", "cancel_recording",
      "auth_store_load", "auth_store_save", "clip_files_dir", "get_desktop_directory",
      "get_download_directory", "cursor_diag_log",
      // without HOME, an account lookup (and the folder that stands for the data folder)
      "get_home_directory", "get_tlp_logs_directory",
      "read_session_audit_log", "query_auto_login", "set_signaling_released",
      "client_station_status", "secure_opt_in_state", "get_prelogin_state",
      "gdm_spike_is_enabled", "gdm_spike_marker_text", "gdm_auto_grant_available",
      "get_machine_info",
      // an overlay window's creation, the audio system, a terminal's program (and the account
      // lookup and the log line of its start)
      "set_black_screen", "set_watermark", "set_annotations", "init_audio",
      "stop_audio_capture", "term_open", "term_write",
  };
  // Commands whose calls keep their order: resource, and the argument that keys it.
  const std::pair<std::string_view, std::string_view> kTransfer = {"transfer:", "transferId"};
  const std::pair<std::string_view, std::string_view> kRecording = {"recording", ""};
  const std::map<std::string_view, std::pair<std::string_view, std::string_view>> kStrands = {
      {"set_black_screen", {"overlay:black_screen", ""}},
      {"set_watermark", {"overlay:watermark", ""}},
      {"set_annotations", {"overlay:annotations", ""}},
      {"init_audio", {"audio", ""}},
      {"stop_audio_capture", {"audio", ""}},
      {"term_write", {"terminal:", "id"}},
      {"audit_session_event", {"session-audit", ""}},
      {"ft_open_write", kTransfer},
      {"ft_write_chunk", kTransfer},
      {"ft_write_intake", kTransfer},
      {"ft_suspend_write", kTransfer},
      {"ft_close_write", kTransfer},
      {"ft_abort_write", kTransfer},
      {"ft_read_chunk", {"read:", "path"}},
      {"start_recording", kRecording},
      {"append_recording_chunk", kRecording},
      {"finish_recording", kRecording},
      {"cancel_recording", kRecording},
      {"auth_store_load", {"auth-store", ""}},
      {"auth_store_save", {"auth-store", ""}},
  };
  // The page's housekeeping, which draws on the blocking pool's reserve.
  const std::set<std::string_view> kHousekeeping = {
      "set_black_screen", "set_watermark", "set_annotations", "audit_session_event"};
  // Bounds of one technician's requests (group, argument, limit).
  const std::map<std::string_view, std::tuple<std::string_view, std::string_view, std::size_t>>
      kBudgets = {
          {"run_approved_script", {"script", "requester", 1}},
          {"install_approved_app", {"install", "requester", 1}},
          {"pm_service_action", {"service-change", "requester", 1}},
          {"pm_service_startup", {"service-change", "requester", 1}},
          {"wake_send_magic_packet", {"wake", "requester", 1}},
      };
  std::set<std::string_view> reserve_strands;
  for (const Command& c : command_table()) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(c.strand.housekeeping, kHousekeeping.contains(c.name));
    if (c.strand.housekeeping) {
      // One reserved thread for each such strand: their calls are never refused.
      EXPECT_EQ(c.strand.key_argument, "");
      reserve_strands.insert(c.strand.resource);
    }
    const auto budget = kBudgets.find(c.name);
    EXPECT_EQ(std::tuple(c.budget.group, c.budget.key_argument, c.budget.limit),
              budget == kBudgets.end() ? std::tuple(std::string_view(), std::string_view(), 0uz)
                                       : budget->second);
    const CommandKind want = kWorker.contains(c.name)     ? CommandKind::Worker
                             : kBrowser.contains(c.name)  ? CommandKind::Browser
                             : kBlocking.contains(c.name) ? CommandKind::Blocking
                                                          : CommandKind::Immediate;
    EXPECT_EQ(c.kind, want);
    const auto strand = kStrands.find(c.name);
    EXPECT_EQ(c.strand.resource, strand == kStrands.end() ? "" : strand->second.first);
    EXPECT_EQ(c.strand.key_argument, strand == kStrands.end() ? "" : strand->second.second);
  }
  EXPECT_LE(reserve_strands.size(), command::AsyncRuntime::kBlockingReserve);
  for (const auto& names : {kWorker, kBrowser, kBlocking}) {
    for (std::string_view name : names) EXPECT_NE(find_command(name), nullptr) << name;
  }
}

// Stand-in handlers: they answer with the name of the thread they ran on, the held one once
// `g_hold` is ready.
void probe(framework::Invocation inv) { inv.resolve(framework::Json(current_thread_name())); }
std::shared_future<void> g_hold;
std::atomic<int> g_held_started{0};
void held_probe(framework::Invocation inv) {
  ++g_held_started;
  g_hold.wait();
  probe(std::move(inv));
}
// Held by a release of its own.
std::shared_future<void> g_hold_other;
void other_held_probe(framework::Invocation inv) {
  g_hold_other.wait();
  probe(std::move(inv));
}

struct Probed {
  std::shared_ptr<std::promise<std::string>> answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> future = answer->get_future();
  bool before_return = false;
};

framework::Invocation probe_call(const Command& row, Probed& p, framework::Json body = {}) {
  return framework::Invocation(std::string(row.name), body.is_null() ? Json::object() : body,
                               "main", nullptr, [answer = p.answer](framework::Answer a) {
                                 answer->set_value(a.ok ? a.reply.index() == 0
                                                              ? std::get<Json>(a.reply).get<std::string>()
                                                              : "bytes"
                                                        : "error " + a.error);
                               });
}

// Every row of the table, its handler swapped for the probe, goes where its kind says.
TEST(Dispatcher, RunsEveryCommandWhereItsKindSays) {
  command::AsyncRuntime runtime(1, 4, 0);
  Dispatcher dispatcher(runtime);
  const std::string page_thread = current_thread_name();
  for (Command row : command_table()) {
    SCOPED_TRACE(std::string(row.name));
    row.handler = &probe;
    Probed p;
    dispatcher.run(row, probe_call(row, p, Json{{"id", "t1"}}));
    const bool answered_before_return =
        p.future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    const std::string thread = p.future.get();
    switch (row.kind) {
      case CommandKind::Immediate:
      case CommandKind::Browser:
        EXPECT_TRUE(answered_before_return);
        EXPECT_EQ(thread, page_thread);
        break;
      case CommandKind::Worker:
        EXPECT_EQ(thread, "async-worker-0");
        break;
      case CommandKind::Blocking:
        EXPECT_TRUE(thread.starts_with("async-block-")) << thread;
        break;
    }
  }
}

// Waits on the blocking pool leave the workers and the page-call thread free; a full pool answers
// the next blocking call at once with the busy text; calls of one terminal wait for each other,
// another terminal's do not.
TEST(Dispatcher, WaitsHoldNothingButTheirOwnThreadAndAFullPoolSaysBusy) {
  command::AsyncRuntime runtime(1, 2, 0);
  Dispatcher dispatcher(runtime);
  std::promise<void> release, release_b;
  g_hold = release.get_future().share();
  g_hold_other = release_b.get_future().share();
  Command term_write = *find_command("term_write");
  term_write.handler = &held_probe;
  Command term_write_b = term_write;
  term_write_b.handler = &other_held_probe;
  Probed a1, a2, b1;
  dispatcher.run(term_write, probe_call(term_write, a1, Json{{"id", "a"}}));
  dispatcher.run(term_write, probe_call(term_write, a2, Json{{"id", "a"}}));
  dispatcher.run(term_write_b, probe_call(term_write_b, b1, Json{{"id", "b"}}));
  // Two threads taken (terminals "a" and "b"): the pool is full.
  Command dialog = *find_command("pick_installer_file");
  dialog.handler = &held_probe;
  Probed refused;
  dispatcher.run(dialog, probe_call(dialog, refused));
  ASSERT_EQ(refused.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(refused.future.get(), "error " + std::string(command::kBlockingPoolBusy));
  // Terminal "a" has a running strand: its next write queues instead of being refused.
  Probed a3;
  dispatcher.run(term_write, probe_call(term_write, a3, Json{{"id", "a"}}));

  Command frame = *find_command("capture_frame_jpeg_bin");
  frame.handler = &probe;
  Probed f;
  dispatcher.run(frame, probe_call(frame, f));
  EXPECT_EQ(f.future.get(), "async-worker-0");
  Command status = *find_command("get_status");
  status.handler = &probe;
  Probed s;
  dispatcher.run(status, probe_call(status, s));
  EXPECT_EQ(s.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  // Terminal "b" is answered while terminal "a" still waits.
  release_b.set_value();
  EXPECT_TRUE(b1.future.get().starts_with("async-block-"));
  EXPECT_EQ(a1.future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(a2.future.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  release.set_value();
  const std::string a_thread = a1.future.get();
  EXPECT_EQ(a2.future.get(), a_thread);
  EXPECT_EQ(a3.future.get(), a_thread);
}

// Calls held on the blocking pool until the test ends (or `release`).
struct HeldCalls {
  std::promise<void> open;
  std::vector<std::unique_ptr<Probed>> calls;
  HeldCalls() {
    g_hold = open.get_future().share();
    g_held_started = 0;
  }
  ~HeldCalls() { release(); }
  void release() {
    if (released) return;
    released = true;
    open.set_value();
    for (auto& c : calls) c->future.wait();
  }
  // Starts `name` with its handler held; answers at once when refused.
  Probed& start(Dispatcher& dispatcher, std::string_view name, Json body = {}) {
    Command row = *find_command(name);
    row.handler = &held_probe;
    calls.push_back(std::make_unique<Probed>());
    dispatcher.run(row, probe_call(row, *calls.back(), std::move(body)));
    return *calls.back();
  }
  bool released = false;
};

bool refused_at_once(Probed& p) {
  return p.future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

const std::string kScriptBusy =
    "error Un script est déjà en cours d'exécution sur la machine hôte (un seul à la fois).";
const std::string kInstallBusy =
    "error Une installation est déjà en cours sur la machine hôte (une seule à la fois).";
const std::string kWakeBusy =
    "error Un envoi de paquets magiques est déjà en cours sur la machine hôte (un seul à la fois).";
const std::string kPoolBusy = "error " + std::string(command::kBlockingPoolBusy);

// A row's calls of one requester in flight, as the dispatcher counts them.
std::string row_key(std::string_view name, std::string_view who) {
  std::string key(name);
  key += '\0';
  key += who;
  return key;
}

// A technician's requests are bounded by kind and as a whole, keyed on who the page says the
// technician is, never on the ids the technician gives itself; a request past a bound is answered
// at once, and another technician's request, or the person's own call, still runs.
TEST(Dispatcher, EachTechnicianIsBoundedWhateverIdsItGivesItself) {
  struct Call {
    std::string_view name;
    Json body;
  };
  struct Case {
    const char* name;
    std::vector<Call> held;
    Call next;
    std::string want;  // "" when it starts
  };
  const auto from = [](const char* who, const char* viewer = "v-1") {
    return Json{{"requester", who}, {"viewerId", viewer}};
  };
  const Json t1 = from("account:ana@example.test");
  const Json t2 = from("peer:2");
  const std::vector<Call> four_listings(4, Call{"list_directory", t1});
  std::vector<Call> scripts_under_five_ids;
  for (const char* viewer : {"v-1", "v-2", "v-3", "v-4"}) {
    scripts_under_five_ids.push_back({"run_approved_script", from("peer:1", viewer)});
  }
  // Eight waits of one technician: two of each of four kinds, and as many terminals' writes.
  std::vector<Call> eight_waits;
  for (const char* name : {"list_directory", "get_clipboard_text", "hash_file_sha256", "path_exists"}) {
    for (int i = 0; i < 2; ++i) eight_waits.push_back({name, t1});
  }
  std::vector<Call> eight_terminals;
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
    Json body = t1;
    body["id"] = id;
    eight_terminals.push_back({"term_write", body});
  }
  const Case kCases[] = {
      {"a second script", {{"run_approved_script", t1}}, {"run_approved_script", t1}, kScriptBusy},
      {"a script under another viewer id",
       {scripts_under_five_ids[0]},
       {"run_approved_script", from("peer:1", "v-5")},
       kScriptBusy},
      {"another technician's script", {{"run_approved_script", t1}}, {"run_approved_script", t2}, ""},
      {"a second technician's script beside one under four ids",
       {scripts_under_five_ids[0]},
       {"run_approved_script", t2},
       ""},
      {"an install beside a script", {{"run_approved_script", t1}}, {"install_approved_app", t1}, ""},
      {"a second install", {{"install_approved_app", t1}}, {"install_approved_app", t1}, kInstallBusy},
      {"a start mode while a service starts",
       {{"pm_service_action", t1}},
       {"pm_service_startup", t1},
       kScriptBusy},
      {"a second wake of one technician",
       {{"wake_send_magic_packet", t1}},
       {"wake_send_magic_packet", t1},
       kWakeBusy},
      {"another technician's wake", {{"wake_send_magic_packet", t1}}, {"wake_send_magic_packet", t2}, ""},
      {"a fifth listing", four_listings, {"list_directory", t1}, kPoolBusy},
      {"another technician's listing beside four", four_listings, {"list_directory", t2}, ""},
      {"the person's listing beside four", four_listings, {"list_directory", Json::object()}, ""},
      {"a clipboard read beside four listings", four_listings, {"get_clipboard_text", t1}, ""},
      {"a ninth wait", eight_waits, {"get_file_info", t1}, kPoolBusy},
      {"another technician's wait beside eight", eight_waits, {"get_file_info", t2}, ""},
      {"a wait beside eight terminals", eight_terminals, {"get_file_info", t1}, kPoolBusy},
      {"a ninth terminal", eight_waits, {"term_write", [&] {
         Json body = t1;
         body["id"] = "i";
         return body;
       }()}, kPoolBusy},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    command::AsyncRuntime runtime(1);
    Dispatcher dispatcher(runtime);
    HeldCalls held;
    for (const Call& call : c.held) {
      ASSERT_FALSE(refused_at_once(held.start(dispatcher, call.name, call.body))) << call.name;
    }
    Probed& next = held.start(dispatcher, c.next.name, c.next.body);
    if (c.want.empty()) {
      EXPECT_FALSE(refused_at_once(next));
    } else {
      ASSERT_TRUE(refused_at_once(next));
      EXPECT_EQ(next.future.get(), c.want);
      held.calls.pop_back();
    }
    // Once the held requests end (and have given their budgets back), the same request runs.
    held.release();
    while (runtime.in_flight("technicians") != 0) std::this_thread::yield();
    for (const Call& call : c.held) {
      const std::string who = call.body.value("requester", "");
      while (runtime.in_flight(row_key(call.name, who)) != 0) std::this_thread::yield();
    }
    HeldCalls again;
    EXPECT_FALSE(refused_at_once(again.start(dispatcher, c.next.name, c.next.body)));
  }
}

// Technicians together hold at most their share of the pool: past it, a technician with nothing
// in flight is refused, and the person's own calls still find threads.
TEST(Dispatcher, ThePersonsCallsRunWhileTheTechniciansShareIsFull) {
  command::AsyncRuntime runtime(1);
  Dispatcher dispatcher(runtime);
  HeldCalls held;
  const std::size_t share = command::AsyncRuntime::kTechniciansShare;
  const std::size_t each = command::AsyncRuntime::kOneTechnicianShare;
  std::size_t started = 0;
  for (int t = 0; started < share; ++t) {
    const std::string who = "peer:" + std::to_string(t);
    for (std::size_t i = 0; i < each && started < share; ++i, ++started) {
      const char* name = i % 2 == 0 ? "list_directory" : "get_clipboard_text";
      ASSERT_FALSE(refused_at_once(held.start(dispatcher, name, {{"requester", who}}))) << who;
    }
  }
  Probed& refused = held.start(dispatcher, "list_directory", {{"requester", "account:new@example.test"}});
  ASSERT_TRUE(refused_at_once(refused));
  EXPECT_EQ(refused.future.get(), kPoolBusy);
  held.calls.pop_back();
  for (const char* name : {"list_directory", "hash_file_sha256", "get_clipboard_text", "path_exists"}) {
    EXPECT_FALSE(refused_at_once(held.start(dispatcher, name))) << name;
  }
}

// A pool filled by ordinary waits still runs the page's housekeeping: the overlays and the
// session audit are answered, not refused.
TEST(Dispatcher, HousekeepingIsAnsweredOnAFullPool) {
  // Six threads shared, four kept.
  command::AsyncRuntime runtime(1, 6 + command::AsyncRuntime::kBlockingReserve);
  Dispatcher dispatcher(runtime);
  HeldCalls held;
  // Every shared thread taken by waits of several kinds.
  for (const char* name : {"pick_installer_file", "get_clipboard_text", "list_directory"}) {
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(refused_at_once(held.start(dispatcher, name)));
  }
  Probed& refused = held.start(dispatcher, "collect_inventory");
  ASSERT_TRUE(refused_at_once(refused));
  EXPECT_EQ(refused.future.get(), kPoolBusy);
  held.calls.pop_back();
  std::vector<Probed> housekeeping(4);
  const char* kHousekeeping[] = {"set_black_screen", "set_watermark", "set_annotations",
                                 "audit_session_event"};
  for (int i = 0; i < 4; ++i) {
    Command row = *find_command(kHousekeeping[i]);
    row.handler = &probe;
    dispatcher.run(row, probe_call(row, housekeeping[i]));
  }
  for (auto& p : housekeeping) EXPECT_TRUE(p.future.get().starts_with("async-block-"));
}

// Writes to a terminal whose program stopped reading wait on its strand up to a bound; past it a
// write fails at once as a stalled write does, and another terminal's writes still go.
TEST(Dispatcher, ATerminalsQueuedWritesAreBounded) {
  command::AsyncRuntime runtime(1, 4, 0);
  Dispatcher dispatcher(runtime);
  HeldCalls held;
  const std::string chunk(60'000, 'A');
  ASSERT_FALSE(refused_at_once(held.start(dispatcher, "term_write", {{"id", "a"}, {"dataB64", chunk}})));
  // The first write runs (and waits): it no longer counts as waiting.
  while (g_held_started.load() != 1) std::this_thread::yield();
  std::size_t queued = 0;
  std::string refusal;
  for (int i = 0; i < 200 && refusal.empty(); ++i) {
    Probed& p = held.start(dispatcher, "term_write", {{"id", "a"}, {"dataB64", chunk}});
    if (refused_at_once(p)) {
      refusal = p.future.get();
      held.calls.pop_back();
    } else {
      ++queued;
    }
  }
  EXPECT_EQ(refusal, "error " + admin::term_write_stall_text());
  EXPECT_EQ(refusal, "error Écriture : Resource temporarily unavailable (os error 11)");
  // A few megabytes wait, not more: each write weighs its texts and the task's own weight.
  EXPECT_EQ(queued, command::AsyncRuntime::kStrandQueueBound /
                        (chunk.size() + 1 + command::AsyncRuntime::kStrandTaskWeight));
  EXPECT_FALSE(refused_at_once(held.start(dispatcher, "term_write", {{"id", "b"}, {"dataB64", chunk}})));
}

// Start-up builds the windows after the main one while the main page is already served: a call
// that needs one of them waits for that build, holding no thread, and is answered once it ends.
TEST(Dispatcher, ACallThatNeedsAWindowStillBeingBuiltWaitsForItsBuild) {
  ShellApp app;
  framework::FakeRuntime& fake = app.fake();
  const auto later = [](const std::string& label) {
    framework::WindowDefinition d;
    d.label = label;
    d.url = label + ".html";
    d.visible = false;
    return d;
  };
  fake.begin_build(later("session-2"));
  auto titled = fake.call("main", "session_window_set_title", Json{{"slot", "session-2"}, {"title", "T"}});
  // A window that is neither there nor being built is not waited for.
  auto absent = fake.call("main", "session_window_set_title", Json{{"slot", "session-3"}, {"title", "T"}});
  ASSERT_TRUE(*absent.answer);
  EXPECT_EQ(show(**absent.answer), "ok null");
  EXPECT_FALSE(*titled.answer);
  // The thread that serves page calls is free meanwhile.
  EXPECT_EQ(show(app.call("get_status")), "ok \"offline\"");
  fake.finish_build("session-2");
  EXPECT_FALSE(*titled.answer);  // answered as a task of the loop
  fake.drain();
  ASSERT_TRUE(*titled.answer);
  EXPECT_EQ(show(**titled.answer), "ok null");
  EXPECT_EQ(*app.window("session-2").title(), "T");

  // A build that fails answers what waited for it with its error.
  fake.begin_build(later("session-4"));
  auto failed = fake.call("main", "session_window_is_visible", Json{{"slot", "session-4"}});
  fake.finish_build("session-4", "the browser has no window");
  fake.drain();
  ASSERT_TRUE(*failed.answer);
  EXPECT_EQ(show(**failed.answer),
            "error window session-4 could not be built: the browser has no window");
}

// The chat and safety windows, when the browser has closed them, are built again before the
// command that shows them runs: the build holds no thread meanwhile, and its failure is the
// command's own error.
TEST(Dispatcher, AWindowBuiltAgainForTheCommandThatShowsItHoldsNoThread) {
  ShellApp app;
  framework::FakeRuntime& fake = app.fake();
  fake.hold_builds = true;
  for (const char* label : {"safety", "chat"}) ASSERT_TRUE(app.window(label).destroy());
  auto shown = fake.call("main", "open_safety_window");
  fake.drain();
  EXPECT_FALSE(*shown.answer);
  EXPECT_EQ(show(app.call("get_status")), "ok \"offline\"");
  fake.finish_build("safety");
  fake.drain();
  ASSERT_TRUE(*shown.answer);
  EXPECT_EQ(show(**shown.answer), "ok null");
  EXPECT_TRUE(app.window("safety").visible);
  EXPECT_EQ(app.window("safety").title_text, "Velmora — Code de sécurité");

  auto opened = fake.call("main", "open_chat_window");
  fake.finish_build("chat", "the browser has no window");
  fake.drain();
  ASSERT_TRUE(*opened.answer);
  EXPECT_EQ(show(**opened.answer), "error Cannot open chat window: the browser has no window");
}

TEST(Dispatcher, MatchesExactBytesOnly) {
  ShellApp app;
  const std::string kUnknown[] = {
      "",
      "GET_STATUS",
      "Get_status",
      "get_status ",
      " get_status",
      std::string("get_status\0", 11),
      "jit_ar",
      "jit_arm_",
      "capture_frame_jpeg_bi",
      "get_machine_i",
      std::string(200, 'a'),
      "get_status" + std::string(190, '_'),
  };
  for (const auto& name : kUnknown) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_command(name), nullptr);
    EXPECT_EQ(show(app.call(name)), "error Command " + name + " not found");
  }
  // Names that begin with a whole other name, or differ only at the end, are each their own.
  for (const char* name : {"capture_frame", "capture_frame_jpeg", "capture_frame_jpeg_bin"}) {
    EXPECT_EQ(show(app.call_async(name)),
              std::string("error command ") + name + " missing required key displayId");
  }
  EXPECT_EQ(show(app.call("set_clipboard_image")),
            "error command set_clipboard_image missing required key data");
  EXPECT_EQ(show(app.call_async("set_annotations")),
            "error command set_annotations missing required key annotations");
  EXPECT_EQ(show(app.call_async("set_black_screen")),
            "error command set_black_screen missing required key on");
  EXPECT_EQ(show(app.call("jit_arm")), "error command jit_arm missing required key expiresAtMs");
  EXPECT_EQ(show(app.call("get_status")), "ok \"offline\"");
  EXPECT_EQ(show(app.call("get_machine_id")), "ok \"123456789\"");
}

// Handlers that fail: a panic of their own, and an account lookup, which the test build's check
// turns into a panic on the thread that serves page calls.
void panicking(framework::Invocation) { panic("défaut du gestionnaire"); }
void looks_up_an_account(framework::Invocation) { (void)getpwuid(0); }

#ifdef TLP_TEST_BUILD
constexpr bool kWaitsChecked = true;
#else
constexpr bool kWaitsChecked = false;
#endif

// Pages' calls made through the framework as the bridge makes them, each to its row with the
// handler given, and dispatched as the main thread dispatches them: what each call answered.
std::string answers_after_panics() {
  mark_main_thread();
  command::AsyncRuntime runtime(1, 2, 0);
  Dispatcher dispatcher(runtime);
  CommandHandler handler = nullptr;
  framework::Builder builder;
  builder.invoke_handler([&](framework::Invocation inv) {
    Command row = *find_command(inv.command());
    row.handler = handler;
    dispatcher.run(row, std::move(inv));
    return true;
  });
  framework::AppConfig config;
  config.identifier = "test.dispatcher";
  framework::WindowDefinition window;
  window.label = "main";
  window.url = "main.html";
  window.visible = false;
  config.windows.push_back(window);
  framework::FakeRuntime* fake = nullptr;
  auto app = builder.build(
      config, [&](framework::AppCore& core) -> Result<std::unique_ptr<framework::Runtime>> {
        auto rt = std::make_unique<framework::FakeRuntime>(core);
        fake = rt.get();
        return std::unique_ptr<framework::Runtime>(std::move(rt));
      });
  if (!app) return app.error().text;
  (void)(*app)->run();
  const std::pair<const char*, CommandHandler> kCalls[] = {
      {"get_status", &panicking},      // at once
      {"show_window", &panicking},     // waits for the browser
      {"ui_heartbeat", &panicking},    // on the workers
      {"list_directory", &panicking},  // on the blocking pool
      {"get_machine_id", kWaitsChecked ? &looks_up_an_account : &panicking},
      {"get_status", &probe},  // the thread goes on serving
  };
  std::string answers;
  for (const auto& [name, row_handler] : kCalls) {
    handler = row_handler;
    auto pending = fake->call("main", name);
    fake->drain();
    for (int i = 0; i < 5000 && !*pending.answer; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    answers += *pending.answer ? show(**pending.answer) + "\n" : "no answer\n";
  }
  return answers;
}

// A handler's panic ends its own call with an error answer wherever it runs, the page-call thread
// included, and the program goes on.
TEST(DispatcherDeathTest, AHandlersPanicIsAnErrorAnswer) {
  EXPECT_EXIT(
      {
        std::fputs(("answers:\n" + answers_after_panics()).c_str(), stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "answers:\n"
      "error panic dans get_status\n"
      "error panic dans show_window\n"
      "error panic dans ui_heartbeat\n"
      "error panic dans list_directory\n"
      "error panic dans get_machine_id\n"
      "ok \"main\"\n");
}

TEST(Dispatcher, ImmediateAnswersBeforeReturningOthersLater) {
  command::AsyncRuntime runtime(1, 1, 0);
  Dispatcher dispatcher(runtime);

  std::optional<framework::Answer> sync_answer;
  EXPECT_TRUE(dispatcher.dispatch_command(
      framework::Invocation("encode_frame", Json::object(), "main", nullptr,
                            [&](framework::Answer a) { sync_answer = std::move(a); })));
  ASSERT_TRUE(sync_answer);
  EXPECT_EQ(sync_answer->error, "command encode_frame missing required key frameData");

  std::promise<std::string> answered_on;
  std::promise<void> hold;
  std::shared_future<void> held = hold.get_future().share();
  // The task waits until dispatch_command has returned, so the answer cannot come before.
  runtime.spawn([held] { held.wait(); });
  EXPECT_TRUE(dispatcher.dispatch_command(framework::Invocation(
      "ui_breadcrumb", Json::object(), "main", nullptr,
      [&](framework::Answer a) { answered_on.set_value(current_thread_name() + " " + a.error); })));
  hold.set_value();
  EXPECT_EQ(answered_on.get_future().get(),
            "async-worker-0 command ui_breadcrumb missing required key crumb");
}

}  // namespace
}  // namespace shell
