#include "files/saved_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "command/args.h"
#include "command/reply.h"
#include "files/transfer_names.h"
#include "platform/base64.h"
#include "platform/data_dirs.h"
#include "platform/path_text.h"
#include "platform/safe_file.h"
#include "platform/shell_handoff.h"
#include "platform/unicode_text.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"

namespace files {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxNumberedName = 9999;

std::string join(const std::string& folder, std::string_view name) {
  return (fs::path(folder) / fs::path(std::string(name))).string();
}

// lstat: a link, even a dangling one, holds its name (the exclusive create refuses it).
bool taken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Appends `ext` unless the name already ends (ASCII case ignored) with one of `kept`.
template <std::size_t N>
std::string with_extension(std::string name, const std::array<std::string_view, N>& kept,
                           std::string_view ext) {
  const std::string lower = ascii_lower(name);
  for (const auto k : kept) {
    if (lower.ends_with(k)) return name;
  }
  return name + std::string(ext);
}

Result<void> make_folder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()), ec.value());
  return {};
}

Result<void> write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      return fail(os_error_text(err), err);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes `bytes` over the file at `path` (created when missing).
Result<void> replace_file(const std::string& path, std::string_view bytes) {
  if (path_has_nul(path)) return fail(os_error_text(EINVAL), EINVAL);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    return fail(os_error_text(err), err);
  }
  auto written = write_fd(fd, bytes);
  if (::close(fd) != 0 && written) {
    const int err = errno;
    return fail(os_error_text(err), err);
  }
  return written;
}

Result<std::string> decode_png(std::string_view b64) {
  auto bytes = base64_decode_strict(b64);
  if (!bytes) return fail("QR_PNG_DECODE_FAILED: " + bytes.error().text);
  return std::move(*bytes);
}

}  // namespace

std::string sanitize_saved_name(std::string_view requested, std::string_view default_name) {
  const auto cut = requested.find_last_of("/\\");
  const std::string_view last =
      cut == std::string_view::npos ? requested : requested.substr(cut + 1);
  std::string out;
  for (const char32_t c : decode_utf8_lossy(last)) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    out += kept ? static_cast<char>(c) : '_';
  }
  if (out.find_first_not_of('.') == std::string::npos) return std::string(default_name);
  return out;
}

std::optional<std::string> unique_output_path(const std::string& folder, std::string_view name) {
  const std::string plain = join(folder, name);
  if (!taken(plain)) return plain;
  const auto dot = name.rfind('.');
  const bool split = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = split ? name.substr(0, dot) : name;
  const std::string_view ext = split ? name.substr(dot) : std::string_view();
  for (int i = 1; i <= kMaxNumberedName; ++i) {
    std::string candidate = join(folder, fmt::format("{} ({}){}", stem, i, ext));
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<std::pair<std::string, UniqueFd>> create_new_file(const std::string& folder,
                                                         std::string_view name, mode_t mode) {
  // Each retry follows a name taken between the search and the create; bounded all the same.
  for (int attempt = 0; attempt <= kMaxNumberedName; ++attempt) {
    auto path = unique_output_path(folder, name);
    if (!path) return fail(os_error_text(EEXIST), EEXIST);
    // O_EXCL: never a file or link already there; a name taken since the search moves on.
    auto fd = create_exclusive(*path, mode);
    if (!fd) {
      if (fd.error().code == EEXIST) continue;
      return fail(os_error_text(fd.error().code), fd.error().code);
    }
    return std::pair(std::move(*path), std::move(*fd));
  }
  return fail(os_error_text(EEXIST), EEXIST);
}

Result<std::string> write_new_file(const std::string& folder, std::string_view name,
                                   std::string_view bytes) {
  auto created = create_new_file(folder, name);
  if (!created) return std::unexpected(created.error());
  auto written = write_fd(created->second.get(), bytes);
  if (!written) return std::unexpected(written.error());
  return std::move(created->first);
}

std::string recordings_dir() {
  return join(user_dir(UserDir::Videos), "Velmora");
}
std::string screenshots_dir() {
  return join(user_dir(UserDir::Pictures), "Velmora");
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || trim_unicode_whitespace(*text).empty()) return std::nullopt;
  return text;
}

Result<void> reveal_path_in_explorer(const std::optional<std::string>& path) {
  const std::string target = non_blank(path).value_or(recordings_dir());
  struct stat st {};
  bool is_file = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!is_file) {
    std::error_code ec;
    fs::create_directories(target, ec);
  }
  auto shown = show_in_file_manager(target, is_file);
  if (!shown) return fail("Cannot open Explorer: " + os_error_text(shown.error().code));
  return {};
}

void save_text_file(framework::Invocation inv) {
  command::Args args(inv);
  auto filename = args.required<std::string>("filename");
  if (!filename) return;
  auto content = args.required<std::string>("content");
  if (!content) return;
  if (content->empty()) return command::reply_error(inv, "Contenu vide — rien à enregistrer.");
  const std::string folder = downloads_dir();
  if (auto made = make_folder(folder); !made) {
    return command::reply_error(
        inv, "Impossible de créer le dossier Téléchargements : " + made.error().text);
  }
  static constexpr std::array<std::string_view, 4> kKept = {".md", ".csv", ".txt", ".log"};
  const std::string name =
      with_extension(sanitize_saved_name(*filename, "export.txt"), kKept, ".txt");
  auto path = write_new_file(folder, name, *content);
  if (!path) {
    return command::reply_error(inv, "Impossible d'écrire le fichier : " + path.error().text);
  }
  command::reply(inv, SavedFile{std::move(*path), content->size()});
}

void save_screenshot(framework::Invocation inv) {
  command::Args args(inv);
  auto filename = args.required<std::string>("filename");
  if (!filename) return;
  auto data_b64 = args.required<std::string>("dataB64");
  if (!data_b64) return;
  auto bytes = base64_decode_strict(*data_b64);
  if (!bytes) {
    return command::reply_error(inv, "Invalid base64 screenshot: " + bytes.error().text);
  }
  if (bytes->empty()) return command::reply_error(inv, "Empty screenshot data");
  const std::string folder = screenshots_dir();
  if (auto made = make_folder(folder); !made) {
    return command::reply_error(inv, "Cannot create screenshots folder: " + made.error().text);
  }
  static constexpr std::array<std::string_view, 1> kKept = {".png"};
  const std::string name =
      with_extension(sanitize_saved_name(*filename, "screenshot.png"), kKept, ".png");
  auto path = write_new_file(folder, name, *bytes);
  if (!path) {
    return command::reply_error(inv, "Cannot write screenshot file: " + path.error().text);
  }
  command::reply(inv, SavedFile{std::move(*path), bytes->size()});
}

void save_qr_png(framework::Invocation inv) {
  command::Args args(inv);
  auto png_b64 = args.required<std::string>("pngBase64");
  if (!png_b64) return;
  auto suggested = args.required<std::string>("suggestedName");
  if (!suggested) return;
  auto png = decode_png(*png_b64);
  if (!png) return command::reply_error(inv, png.error().text);
  auto chosen = ask_save_path(SaveDialog{
      .title = "Enregistrer le code QR",
      .filter_label = "Image PNG (*.png)",
      .filter_pattern = "*.png",
      .initial_name = non_blank(*suggested).value_or("qr-tessaline.png"),
      .default_extension = "png",
  });
  if (!chosen) return command::reply_json(inv, nullptr);
  if (auto written = replace_file(*chosen, *png); !written) {
    return command::reply_error(inv, "QR_PNG_WRITE_FAILED: " + written.error().text);
  }
  command::reply_json(inv, escape_path_bytes(*chosen));
}

void print_qr_png(framework::Invocation inv) {
  command::Args args(inv);
  auto png_b64 = args.required<std::string>("pngBase64");
  if (!png_b64) return;
  auto png = decode_png(*png_b64);
  if (!png) return command::reply_error(inv, png.error().text);
  auto folder = private_temp_dir();
  if (!folder) {
    return command::reply_error(inv,
                                "QR_PRINT_TMPDIR_FAILED: " + os_error_text(folder.error().code));
  }
  const std::string path = join(folder->string(), fmt::format("qr-print-{}.png", ::getpid()));
  if (auto written = replace_file(path, *png); !written) {
    return command::reply_error(inv, "QR_PNG_WRITE_FAILED: " + written.error().text);
  }
  if (auto printed = run_shell_verb({"lp", path}); !printed) {
    return command::reply_error(inv,
                                fmt::format("QR_PRINT_SHELLEXEC_FAILED: {}", printed.error().code));
  }
  command::reply_json(inv, nullptr);
}

void reveal_in_explorer(framework::Invocation inv) {
  command::Args args(inv);
  auto path = args.optional<std::string>("path");
  if (!path) return;
  if (*path) **path = unescape_path_text(**path);
  command::reply(inv, reveal_path_in_explorer(*path));
}

}  // namespace files
