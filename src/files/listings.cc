#include "files/listings.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>

#include "command/args.h"
#include "command/reply.h"
#include "files/dir_stream.h"
#include "files/mount_table.h"
#include "files/transfer_names.h"
#include "platform/path_text.h"
#include "platform/unicode_case.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace files {
namespace {

std::uint64_t seconds_of(const struct timespec& t) {
  return t.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(t.tv_sec);
}

// A description from an entry's own metadata: a link is never a folder.
FileInfo describe(std::string name, std::string path, const struct stat& st) {
  FileInfo info;
  info.is_directory = S_ISDIR(st.st_mode);
  info.extension = info.is_directory ? std::nullopt : extension_of(name);
  info.size = info.is_directory ? 0 : static_cast<std::uint64_t>(st.st_size);
  info.modified = seconds_of(st.st_mtim);
  info.is_hidden = name.starts_with('.');
  info.is_readonly = (st.st_mode & 0222) == 0;
  info.name = std::move(name);
  info.path = std::move(path);
  return info;
}

std::string parent_of(const std::string& canonical) {
  const std::size_t slash = canonical.rfind('/');
  return slash == 0 ? "/" : canonical.substr(0, slash);
}

struct Keyed {
  FileInfo info;
  std::string lower;  // the name lower-cased once, for the name order
};

}  // namespace

std::optional<std::string> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return unicode_lower(name.substr(dot + 1));
}

void sort_listing(std::vector<FileInfo>& items, SortKey key, bool descending) {
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) {
    std::string lower = unicode_lower(item.name);
    keyed.push_back({std::move(item), std::move(lower)});
  }
  const auto before = [key, descending](const Keyed& a, const Keyed& b) {
    if (a.info.is_directory != b.info.is_directory) return a.info.is_directory;
    const auto by_name = [&](bool reverse) {
      return reverse ? b.lower < a.lower : a.lower < b.lower;
    };
    switch (key) {
      case SortKey::Name:
        return by_name(descending);
      case SortKey::Size:
        if (a.info.is_directory || a.info.size == b.info.size) return by_name(false);
        return descending ? a.info.size > b.info.size : a.info.size < b.info.size;
      case SortKey::Modified:
        if (a.info.modified == b.info.modified) return by_name(false);
        return descending ? a.info.modified > b.info.modified : a.info.modified < b.info.modified;
    }
    return false;
  };
  std::stable_sort(keyed.begin(), keyed.end(), before);
  items.clear();
  for (auto& k : keyed) items.push_back(std::move(k.info));
}

void apply_peer_budget(std::vector<FileInfo>& items) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    sum += item.name.size() + item.path.size() + item.extension.value_or("").size() + 120;
    if (sum > kPeerReplyBudget && i > 0) {
      items.resize(i);
      return;
    }
  }
}

Result<DirectoryListing> list_directory(std::string_view path, const ListOptions& options,
                                        const NetworkProbe& is_network) {
  auto expanded = expand_env_vars(path);
  if (!expanded) return fail(expanded.error().text);
  auto canonical = resolve_local_path(*expanded, is_network);
  if (!canonical) return fail(canonical.error().text);
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("Path is not a directory: " + *canonical);
  }
  std::string filter;
  if (options.filter) {
    const std::size_t count = decode_utf8_lossy(*options.filter).size();
    if (count > kMaxFilterChars) {
      return fail(fmt::format("Motif de recherche trop long ({} caracteres, maximum {})", count,
                              kMaxFilterChars));
    }
    filter = unicode_lower(trim_unicode_whitespace(*options.filter));
  }
  DirStream dir = open_dir(*canonical);
  if (!dir) return fail("Failed to read directory: " + os_error_text(errno));
  // The folder's own path may hold bytes that are not UTF-8 too: the pages receive it, and every
  // path under it, in the escaped form that they hand back to open it.
  const std::string shown = escape_path_bytes(*canonical);
  const std::string base = shown == "/" ? "" : shown;
  DirectoryListing listing;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!filter.empty() && unicode_lower(name).find(filter) == std::string::npos) continue;
    struct stat entry_st {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &entry_st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Names are bytes here; the pages show UTF-8 (an invalid sequence becomes U+FFFD) and open
    // the escaped path.
    const std::string path = base + "/" + escape_path_bytes(name);
    FileInfo info = describe(to_valid_utf8(name), path, entry_st);
    ++(info.is_directory ? listing.total_folders : listing.total_files);
    listing.items.push_back(std::move(info));
  }
  sort_listing(listing.items, options.key, options.descending);
  if (listing.items.size() > kMaxListingEntries) listing.items.resize(kMaxListingEntries);
  if (!options.local_side) apply_peer_budget(listing.items);
  listing.path = shown;
  if (shown != "/") listing.parent_path = parent_of(shown);
  return listing;
}

DirectoryListing list_drives() {
  DirectoryListing listing;
  std::set<std::string> seen;
  const auto add = [&](const std::string& mount_point) {
    if (!seen.insert(mount_point).second) return;
    FileInfo info;
    info.name = mount_point;
    info.path = mount_point;
    info.is_directory = true;
    listing.items.push_back(std::move(info));
  };
  add("/");
  for (const auto& m : read_mount_table()) {
    if (m.source.starts_with("/dev/") || is_network_fs_type(m.fs_type)) add(m.mount_point);
  }
  listing.total_folders = listing.items.size();
  return listing;
}

Result<FileInfo> get_file_info(std::string_view path, const NetworkProbe& is_network) {
  auto canonical = resolve_local_path(path, is_network);
  if (!canonical) return fail(canonical.error().text);
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0) {
    return fail("Failed to get metadata: " + os_error_text(errno));
  }
  const std::string name = *canonical == "/" ? "" : path_base_name(*canonical);
  return describe(to_valid_utf8(name), escape_path_bytes(*canonical), st);
}

void list_directory(framework::Invocation inv) {
  command::Args args(inv);
  auto path = args.required<std::string>("path");
  if (!path) return;
  auto local_side = args.optional<bool>("localSide");
  if (!local_side) return;
  auto filter = args.optional<std::string>("filter");
  if (!filter) return;
  auto sort_key = args.optional<std::string>("sortKey");
  if (!sort_key) return;
  auto sort_dir = args.optional<std::string>("sortDir");
  if (!sort_dir) return;
  ListOptions options;
  options.local_side = local_side->value_or(false);
  options.filter = std::move(*filter);
  if (*sort_key == "size") options.key = SortKey::Size;
  if (*sort_key == "modified") options.key = SortKey::Modified;
  options.descending = *sort_dir == "desc";
  command::reply(inv, list_directory(unescape_path_text(*path), options, is_on_network_fs));
}

void list_drives(framework::Invocation inv) {
  command::reply(inv, list_drives());
}

void get_file_info(framework::Invocation inv) {
  command::Args args(inv);
  auto path = args.required<std::string>("path");
  if (!path) return;
  command::reply(inv, get_file_info(unescape_path_text(*path), is_on_network_fs));
}

}  // namespace files
