#include "input/clipboard_jobs.h"

#include <algorithm>

#include "input/clipboard_image.h"
#include "platform/base64.h"
#include "platform/utf8.h"

namespace input {
namespace {

constexpr std::string_view kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8"};
constexpr std::string_view kUriList = "text/uri-list";
constexpr std::string_view kGnomeFiles = "x-special/gnome-copied-files";
constexpr std::string_view kPng = "image/png";
constexpr std::string_view kBmp = "image/bmp";

bool offers(const std::vector<std::string>& targets, std::string_view name) {
  return std::ranges::find(targets, name) != targets.end();
}

// The first of `wanted` that the owner offers and delivers.
Result<std::optional<std::string>> read_first(ClipboardBackend& b, const AbandonFlag& a,
                                              const std::vector<std::string>& targets,
                                              std::initializer_list<std::string_view> wanted) {
  for (std::string_view name : wanted) {
    if (!offers(targets, name)) continue;
    auto data = b.read(std::string(name), a);
    if (!data) return std::unexpected(data.error());
    if (*data) return data;
  }
  return std::optional<std::string>();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> path_from_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  // "file:///p" and "file://localhost/p" name local files; other hosts are not ours.
  if (uri.starts_with("localhost/")) uri.remove_prefix(9);
  if (!uri.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%') {
      const int hi = i + 1 < uri.size() ? hex_value(uri[i + 1]) : -1;
      const int lo = i + 2 < uri.size() ? hex_value(uri[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      path.push_back(uri[i]);
    }
  }
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return to_valid_utf8(path);
}

}  // namespace

std::string clip_text_from_bytes(std::string_view bytes) {
  return to_valid_utf8(bytes.substr(0, bytes.find('\0')));
}

std::string clip_uri_list(const std::vector<std::string>& paths) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const std::string& path : paths) {
    out += "file://";
    for (unsigned char c : path) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
                         c == '~';
      if (plain) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
    out += "\r\n";
  }
  return out;
}

std::vector<std::string> clip_paths_from_uris(std::string_view body) {
  std::vector<std::string> paths;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    if (auto path = path_from_uri(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

Result<std::optional<std::string>> read_text_job(ClipboardBackend& b, const AbandonFlag& a) {
  auto targets = b.targets(a);
  if (!targets) return std::unexpected(targets.error());
  auto data = read_first(b, a, *targets, {kTextTargets[0], kTextTargets[1]});
  if (!data || !*data) return data;
  return std::optional<std::string>(clip_text_from_bytes(**data));
}

Result<void> write_text_job(ClipboardBackend& b, const std::string& text) {
  const std::string valid = clip_text_from_bytes(text);
  return b.own({{std::string(kTextTargets[0]), valid}, {std::string(kTextTargets[1]), valid}});
}

ClipboardProbe probe_job(ClipboardBackend& b, const AbandonFlag& a, std::uint32_t seq) {
  ClipboardProbe probe{seq, "empty", std::nullopt};
  auto targets = b.targets(a);
  if (!targets) return probe;
  if (offers(*targets, kUriList) || offers(*targets, kGnomeFiles)) {
    probe.kind = "files";
  } else if (offers(*targets, kPng) || offers(*targets, kBmp)) {
    probe.kind = "image";
  } else if (offers(*targets, kTextTargets[0]) || offers(*targets, kTextTargets[1])) {
    probe.kind = "text";
    if (auto text = read_first(b, a, *targets, {kTextTargets[0], kTextTargets[1]}); text && *text) {
      probe.text = clip_text_from_bytes(**text);
    }
  }
  return probe;
}

Result<std::vector<std::string>> read_files_job(ClipboardBackend& b, const AbandonFlag& a) {
  auto targets = b.targets(a);
  if (!targets) return std::unexpected(targets.error());
  auto data = read_first(b, a, *targets, {kUriList, kGnomeFiles});
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::vector<std::string>();
  return clip_paths_from_uris(**data);
}

Result<void> write_files_job(ClipboardBackend& b, const std::vector<std::string>& paths) {
  if (paths.empty()) return fail("aucun fichier");
  if (paths.size() > kMaxClipFiles) return fail("trop de fichiers");
  const std::string uris = clip_uri_list(paths);
  std::string gnome = "copy";
  for (std::string_view rest = uris; !rest.empty();) {
    const std::size_t end = rest.find("\r\n");
    gnome += "\n";
    gnome += rest.substr(0, end);
    rest.remove_prefix(end + 2);
  }
  return b.own({{std::string(kUriList), uris}, {std::string(kGnomeFiles), gnome}});
}

Result<std::optional<std::string>> read_image_job(ClipboardBackend& b, const AbandonFlag& a) {
  auto targets = b.targets(a);
  if (!targets) return std::unexpected(targets.error());
  if (offers(*targets, kPng)) {
    auto png = b.read(std::string(kPng), a);
    if (!png) return std::unexpected(png.error());
    if (*png && !(*png)->empty()) return std::optional<std::string>(base64_encode(**png));
  }
  if (!offers(*targets, kBmp)) return std::optional<std::string>();
  auto bmp = b.read(std::string(kBmp), a);
  if (!bmp) return std::unexpected(bmp.error());
  // A .bmp file less its 14-byte header is the DIB block.
  if (!*bmp || (*bmp)->size() < 14 + 40 || (*bmp)->size() - 14 > kMaxClipImage) {
    return std::optional<std::string>();
  }
  auto png = dib_to_png(std::string_view(**bmp).substr(14));
  if (!png) return std::unexpected(png.error());
  return std::optional<std::string>(base64_encode(*png));
}

Result<void> write_image_job(ClipboardBackend& b, std::string_view data_b64) {
  auto bytes = base64_decode_strict(data_b64);
  if (!bytes) return fail("base64 invalide: " + bytes.error().text);
  auto image = decode_png(*bytes);
  if (!image) return std::unexpected(image.error());
  auto dib = png_to_dib(*image);
  if (!dib) return std::unexpected(dib.error());
  // The PNG offered beside the bitmap is the bitmap's own pixels: opaque.
  for (std::size_t i = 3; i < image->pixels.size(); i += 4) image->pixels[i] = 255;
  auto png = encode_png(*image);
  if (!png) return std::unexpected(png.error());
  return b.own({{std::string(kPng), std::move(*png)}, {std::string(kBmp), dib_to_bmp_file(*dib)}});
}

}  // namespace input
