// The clipboard commands of the pages: text, PNG images and file lists read from and put on the X
// CLIPBOARD selection through the "clipboard-io" worker, a cheap change probe, the sequence of
// clipboard changes, the per-transfer folder of received clipboard files and a monitor flag.
//
// Start-up builds the ClipboardService (the window system's clipboard, the worker over it and the
// monitor flag) and hands it to the commands as a managed state.
//
// Thread: the commands' thread; those that wait on another program's selection run on the
// asynchronous runtime's blocking pool, clipboard_sequence (whose first call connects the
// sequence's counter to the X server) on its workers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/invocation.h"
#include "input/clipboard_worker.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace input {

struct ClipboardPlatform {
  // Opens the worker's side of the window system (on the worker).
  std::function<Result<std::unique_ptr<ClipboardBackend>>()> open;
  // The count of clipboard owner changes; any thread.
  std::function<std::uint32_t()> sequence;
};

// The clipboard's live objects. The worker starts with the first job and is stopped and joined
// before the platform it opened goes.
class ClipboardService {
 public:
  // A platform without `open`: every job answers "OpenClipboard failed: no window system";
  // without `sequence` the sequence stays 0.
  explicit ClipboardService(ClipboardPlatform platform);
  ~ClipboardService();
  ClipboardService(ClipboardService&&) noexcept;
  ClipboardService& operator=(ClipboardService&&) noexcept;

  // The worker, started on first use.
  ClipboardWorker& worker();
  std::uint32_t sequence();
  // Whether the pages' clipboard monitor runs.
  std::atomic<bool>& monitoring();
  // At exit: hands what the program owns on the clipboard to the clipboard manager, when one
  // runs (X keeps no clipboard without its owner). Nothing when no clipboard job ever ran.
  void hand_over();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

enum class ClipboardContentType { Empty, Text, Image, Files };

struct ClipboardContent {
  ClipboardContentType content_type = ClipboardContentType::Empty;
  std::optional<std::string> text;
  std::optional<std::vector<std::uint8_t>> image_data;
  std::optional<std::vector<std::string>> file_paths;
};

// The folder name of a transfer identifier: "-", ASCII letters and digits kept, every other
// character "_", an empty result "x".
std::string clip_transfer_folder_name(std::string_view transfer_id);

// Removes the sub-folders of `root` last written before `now` minus one hour; a link is removed
// as a link, never followed into. Plain files stay.
void sweep_clip_files(const std::filesystem::path& root, std::filesystem::file_time_type now);

// Sweeps `root` and creates the transfer's folder in it: its path, or "création dossier temp: {}".
Result<std::string> make_clip_files_dir(const std::filesystem::path& root,
                                        std::string_view transfer_id,
                                        std::filesystem::file_time_type now);

void get_clipboard_text(framework::Invocation inv);
void set_clipboard_text(framework::Invocation inv);
void get_clipboard_content(framework::Invocation inv);
void sync_remote_clipboard(framework::Invocation inv);
void get_clipboard_image_png(framework::Invocation inv);
void set_clipboard_image_png(framework::Invocation inv);
void set_clipboard_image(framework::Invocation inv);
void get_clipboard_file_list(framework::Invocation inv);
void set_clipboard_files(framework::Invocation inv);
void clip_probe(framework::Invocation inv);
void clipboard_sequence(framework::Invocation inv);
void clip_files_dir(framework::Invocation inv);
void start_clipboard_monitor(framework::Invocation inv);
void stop_clipboard_monitor(framework::Invocation inv);
void is_clipboard_monitoring(framework::Invocation inv);

}  // namespace input

template <>
struct jsonio::Enum<input::ClipboardContentType> {
  static constexpr std::string_view kName = "ClipboardContentType";
  static constexpr std::array kVariants = {
      jsonio::variant("Empty", input::ClipboardContentType::Empty),
      jsonio::variant("Text", input::ClipboardContentType::Text),
      jsonio::variant("Image", input::ClipboardContentType::Image),
      jsonio::variant("Files", input::ClipboardContentType::Files)};
};

template <>
struct jsonio::Struct<input::ClipboardContent> {
  static constexpr std::string_view kName = "ClipboardContent";
  static constexpr auto kFields =
      std::tuple{jsonio::field("content_type", &input::ClipboardContent::content_type),
                 jsonio::field("text", &input::ClipboardContent::text),
                 jsonio::field("image_data", &input::ClipboardContent::image_data),
                 jsonio::field("file_paths", &input::ClipboardContent::file_paths)};
};
