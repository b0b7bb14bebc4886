#include "input/clipboard_commands.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "command/args.h"
#include "command/reply.h"
#include "framework/call_codec.h"
#include "input/clipboard_jobs.h"
#include "platform/data_dirs.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace input {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClipLog = "tessaline_pro::clipboard";

// Below the callers' 2000 ms, so the manager's answer reaches the exit path.
constexpr auto kHandOverWait = std::chrono::milliseconds(1500);

template <class T>
using Body = std::function<Result<T>(ClipboardBackend&, const AbandonFlag&)>;

ClipboardService* clipboard_service(framework::Invocation& inv) {
  command::Args args(inv);
  return args.state<ClipboardService>("clipboard");
}

// A call the page makes for a technician names it; the others are the person's or the page's own.
ClipFor made_for(const framework::Invocation& inv) {
  return framework::call_requester(inv.body()).empty() ? ClipFor::Person : ClipFor::Technician;
}

template <class T>
void reply_job(framework::Invocation& inv, std::string_view label, Body<T> body) {
  auto* clipboard = clipboard_service(inv);
  if (clipboard == nullptr) return;
  command::reply(inv, clipboard->worker().run<T>(label, made_for(inv), std::move(body)));
}

Result<std::optional<std::string>> run_read_text(ClipboardService& clipboard, ClipFor who) {
  return clipboard.worker().run<std::optional<std::string>>("lecture texte", who, read_text_job);
}

Result<void> run_write_text(ClipboardService& clipboard, ClipFor who, std::string text) {
  return clipboard.worker().run<void>(
      "écriture texte", who, [text = std::move(text)](ClipboardBackend& b, const AbandonFlag&) {
        return write_text_job(b, text);
      });
}

constexpr std::string_view kUseImagePng = "non implémenté — utiliser set_clipboard_image_png";

}  // namespace

struct ClipboardService::State {
  explicit State(ClipboardPlatform p) : platform(std::move(p)) {}
  const ClipboardPlatform platform;
  std::atomic<bool> monitoring{false};
  std::once_flag worker_once;
  std::atomic<bool> worker_started{false};
  // Declared last: stopped and joined before the platform whose backend it holds.
  std::optional<ClipboardWorker> worker;
};

ClipboardService::ClipboardService(ClipboardPlatform platform)
    : state_(std::make_unique<State>(std::move(platform))) {}
ClipboardService::~ClipboardService() = default;
ClipboardService::ClipboardService(ClipboardService&&) noexcept = default;
ClipboardService& ClipboardService::operator=(ClipboardService&&) noexcept = default;

ClipboardWorker& ClipboardService::worker() {
  State& s = *state_;
  std::call_once(s.worker_once, [&s] {
    ClipboardWorkerOptions options;
    options.open = [&s] {
      if (!s.platform.open) {
        return Result<std::unique_ptr<ClipboardBackend>>(
            fail("OpenClipboard failed: no window system"));
      }
      return s.platform.open();
    };
    s.worker.emplace(std::move(options));
    s.worker_started.store(true);
  });
  return *s.worker;
}

std::uint32_t ClipboardService::sequence() {
  return state_->platform.sequence ? state_->platform.sequence() : 0;
}

std::atomic<bool>& ClipboardService::monitoring() {
  return state_->monitoring;
}

void ClipboardService::hand_over() {
  if (!state_->worker_started.load()) return;
  const auto since = std::chrono::steady_clock::now();
  auto handed = worker().run<bool>(
      "remise au gestionnaire", ClipFor::Person,
      [](ClipboardBackend& b, const AbandonFlag&) { return b.hand_over(kHandOverWait); });
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - since)
                        .count();
  if (!handed) {
    hostlog::warn(kClipLog, "presse-papier non remis au gestionnaire ({} ms): {}", took,
                  handed.error().text);
  } else if (*handed) {
    hostlog::info(kClipLog, "presse-papier remis au gestionnaire en {} ms", took);
  } else {
    hostlog::info(kClipLog, "presse-papier : rien à remettre ou pas de gestionnaire ({} ms)", took);
  }
}

std::string clip_transfer_folder_name(std::string_view transfer_id) {
  std::string name;
  for (char32_t c : decode_utf8_lossy(transfer_id)) {
    const bool kept = c == U'-' || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
                      (c >= U'0' && c <= U'9');
    name.push_back(kept ? static_cast<char>(c) : '_');
  }
  return name.empty() ? "x" : name;
}

void sweep_clip_files(const fs::path& root, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  const auto cutoff = now - std::chrono::seconds(3600);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::error_code e;
    if (!fs::is_directory(path, e)) continue;  // a link to a folder counts as a folder here
    const fs::file_status own = fs::symlink_status(path, e);
    if (e) continue;
    // The entry's own time: a link's, not its target's.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const auto written = fs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec)) +
        std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (written >= cutoff) continue;
    if (fs::is_symlink(own)) {
      fs::remove(path, e);
    } else {
      fs::remove_all(path, e);
    }
  }
}

Result<std::string> make_clip_files_dir(const fs::path& root, std::string_view transfer_id,
                                        fs::file_time_type now) {
  std::error_code ec;
  fs::create_directories(root, ec);
  sweep_clip_files(root, now);
  const fs::path folder = root / clip_transfer_folder_name(transfer_id);
  fs::create_directories(folder, ec);
  if (ec) return fail("création dossier temp: " + ec.message());
  return to_valid_utf8(folder.string());
}

void get_clipboard_text(framework::Invocation inv) {
  auto* clipboard = clipboard_service(inv);
  if (clipboard == nullptr) return;
  command::reply(inv, run_read_text(*clipboard, made_for(inv)));
}

void set_clipboard_text(framework::Invocation inv) {
  command::Args args(inv);
  auto text = args.required<std::string>("text");
  if (!text) return;
  auto* clipboard = clipboard_service(inv);
  if (clipboard == nullptr) return;
  command::reply(inv, run_write_text(*clipboard, made_for(inv), std::move(*text)));
}

void get_clipboard_content(framework::Invocation inv) {
  auto* clipboard = clipboard_service(inv);
  if (clipboard == nullptr) return;
  auto text = run_read_text(*clipboard, made_for(inv));
  if (!text) return command::reply_error(inv, text.error().text);
  ClipboardContent content;
  if (*text) {
    content.content_type = ClipboardContentType::Text;
    content.text = std::move(**text);
  }
  command::reply(inv, content);
}

void sync_remote_clipboard(framework::Invocation inv) {
  command::Args args(inv);
  auto content = args.required<ClipboardContent>("content");
  if (!content) return;
  switch (content->content_type) {
    case ClipboardContentType::Image:
      return command::reply_error(inv, std::string(kUseImagePng));
    case ClipboardContentType::Files:
      return command::reply_error(inv, "non implémenté — utiliser set_clipboard_files");
    case ClipboardContentType::Empty:
      return command::reply_error(inv, "synchronisation du vide non implémentée");
    case ClipboardContentType::Text:
      break;
  }
  if (!content->text) return command::reply(inv, nullptr);
  auto* clipboard = clipboard_service(inv);
  if (clipboard == nullptr) return;
  command::reply(inv, run_write_text(*clipboard, made_for(inv), std::move(*content->text)));
}

void get_clipboard_image_png(framework::Invocation inv) {
  reply_job<std::optional<std::string>>(inv, "lecture image", read_image_job);
}

void set_clipboard_image_png(framework::Invocation inv) {
  command::Args args(inv);
  auto data = args.required<std::string>("dataB64");
  if (!data) return;
  // The job owns its copy: its caller stops waiting after 2000 ms while the job may still run.
  reply_job<void>(inv, "écriture image",
                  [data = std::move(*data)](ClipboardBackend& b, const AbandonFlag&) {
                    return write_image_job(b, data);
                  });
}

void set_clipboard_image(framework::Invocation inv) {
  command::Args args(inv);
  if (!args.required<std::vector<std::uint8_t>>("data")) return;
  if (!args.required<std::uint32_t>("width")) return;
  if (!args.required<std::uint32_t>("height")) return;
  command::reply_error(inv, std::string(kUseImagePng));
}

void get_clipboard_file_list(framework::Invocation inv) {
  reply_job<std::vector<std::string>>(inv, "lecture fichiers", read_files_job);
}

void set_clipboard_files(framework::Invocation inv) {
  command::Args args(inv);
  auto paths = args.required<std::vector<std::string>>("paths");
  if (!paths) return;
  reply_job<void>(inv, "écriture fichiers",
                  [paths = std::move(*paths)](ClipboardBackend& b, const AbandonFlag&) {
                    return write_files_job(b, paths);
                  });
}

void clip_probe(framework::Invocation inv) {
  auto* clipboard = clipboard_service(inv);
  if (clipboard == nullptr) return;
  command::reply(
      inv, clipboard->worker().run<ClipboardProbe>(
               "sonde", made_for(inv), [clipboard](ClipboardBackend& b, const AbandonFlag& a) {
                 return Result<ClipboardProbe>(probe_job(b, a, clipboard->sequence()));
               }));
}

void clipboard_sequence(framework::Invocation inv) {
  auto* clipboard = clipboard_service(inv);
  if (clipboard == nullptr) return;
  command::reply(inv, clipboard->sequence());
}

void clip_files_dir(framework::Invocation inv) {
  command::Args args(inv);
  auto id = args.required<std::string>("transferId");
  if (!id) return;
  auto temp = private_temp_dir();
  if (!temp) return command::reply_error(inv, "création dossier temp: " + temp.error().text);
  command::reply(inv,
                 make_clip_files_dir(*temp / "clipboard", *id, fs::file_time_type::clock::now()));
}

void start_clipboard_monitor(framework::Invocation inv) {
  auto* clipboard = clipboard_service(inv);
  if (clipboard == nullptr) return;
  if (clipboard->monitoring().exchange(true)) {
    return command::reply_error(inv, "Clipboard monitor already running");
  }
  hostlog::info(kClipLog, "Clipboard monitoring started");
  command::reply(inv, nullptr);
}

void stop_clipboard_monitor(framework::Invocation inv) {
  auto* clipboard = clipboard_service(inv);
  if (clipboard == nullptr) return;
  if (!clipboard->monitoring().exchange(false)) {
    return command::reply_error(inv, "Clipboard monitor not running");
  }
  hostlog::info(kClipLog, "Clipboard monitoring stopped");
  command::reply(inv, nullptr);
}

void is_clipboard_monitoring(framework::Invocation inv) {
  auto* clipboard = clipboard_service(inv);
  if (clipboard == nullptr) return;
  command::reply(inv, clipboard->monitoring().load());
}

}  // namespace input
