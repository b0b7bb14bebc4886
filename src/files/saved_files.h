// Files the pages put on the user's disk (a text export into Downloads, a screenshot into
// Pictures/Velmora, the QR image through the Save dialog) and the hand-offs to the desktop
// (printing the QR image, showing a file or folder in the file manager), with the routines the
// recordings share: the saved-name rule, the free-name search, the recordings folder.
//
// Thread: save_text_file and save_screenshot answer on the command thread; save_qr_png,
// print_qr_png and reveal_in_explorer wait on a dialog or a child process and run on the
// asynchronous runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace files {

struct SavedFile {
  std::string path;
  std::uint64_t size_bytes = 0;
};

// The requested name's last component with every character but ASCII letters, digits, "-", "."
// and "_" turned into "_"; `default_name` when nothing but dots would remain.
std::string sanitize_saved_name(std::string_view requested, std::string_view default_name);

// folder/name when free, else folder/"stem (i)ext" for the first free i from 1 to 9999; nothing
// when all are taken.
std::optional<std::string> unique_output_path(const std::string& folder, std::string_view name);

// Creates a new file at unique_output_path's name (never replacing or following a link; a name
// taken in between moves on to the next): its path and descriptor. The error keeps the system's
// errno. `mode` before the umask.
Result<std::pair<std::string, UniqueFd>> create_new_file(const std::string& folder,
                                                         std::string_view name, mode_t mode = 0666);
// create_new_file, then `bytes` written to it.
Result<std::string> write_new_file(const std::string& folder, std::string_view name,
                                   std::string_view bytes);

// <Videos>/Velmora and <Pictures>/Velmora (not created).
std::string recordings_dir();
std::string screenshots_dir();

// The text when it holds anything but Unicode white space, else nothing.
std::optional<std::string> non_blank(const std::optional<std::string>& text);

// Shows a file selected in its folder, or opens a folder (created with its parents when missing;
// the recordings folder when no path is given). "Cannot open Explorer: <system error>" when no
// file manager can be started.
Result<void> reveal_path_in_explorer(const std::optional<std::string>& path);

void save_text_file(framework::Invocation inv);
void save_screenshot(framework::Invocation inv);
void save_qr_png(framework::Invocation inv);
void print_qr_png(framework::Invocation inv);
void reveal_in_explorer(framework::Invocation inv);

}  // namespace files

template <>
struct jsonio::Struct<files::SavedFile> {
  static constexpr std::string_view kName = "SavedFile";
  static constexpr auto kFields =
      std::tuple{jsonio::field("path", &files::SavedFile::path),
                 jsonio::field("size_bytes", &files::SavedFile::size_bytes)};
};
