// The folder browser's reads: one folder listed (filtered, sorted, capped at 5,000 entries and,
// for the peer, at a reply budget), the mounted drives, and one file's description.
//
// Thread: the listings on the asynchronous runtime's blocking pool (a folder or a mount may be
// slow to answer), get_file_info on its workers. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/local_path.h"
#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace files {

inline constexpr std::size_t kMaxListingEntries = 5000;
inline constexpr std::size_t kPeerReplyBudget = 163'840;
inline constexpr std::size_t kMaxFilterChars = 260;

struct FileInfo {
  std::string name;
  std::string path;
  bool is_directory = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  bool is_hidden = false;
  bool is_system = false;
  bool is_readonly = false;
  std::optional<std::string> extension;
  bool operator==(const FileInfo&) const = default;
};

struct DirectoryListing {
  std::string path;
  std::optional<std::string> parent_path;
  std::vector<FileInfo> items;
  std::uint64_t total_files = 0;
  std::uint64_t total_folders = 0;
};

enum class SortKey { Name, Size, Modified };

struct ListOptions {
  bool local_side = false;
  std::optional<std::string> filter;
  SortKey key = SortKey::Name;
  bool descending = false;
};

// Lower-cased extension without its dot; nothing for "notes" and ".profile"; "" for "name.".
std::optional<std::string> extension_of(std::string_view name);

// Sorts as the browser shows entries (folders first), stable.
void sort_listing(std::vector<FileInfo>& items, SortKey key, bool descending);
// Keeps the first entries whose names, paths and extensions (+120 bytes each) fit the peer
// budget; the first entry always stays.
void apply_peer_budget(std::vector<FileInfo>& items);

Result<DirectoryListing> list_directory(std::string_view path, const ListOptions& options,
                                        const NetworkProbe& is_network);
DirectoryListing list_drives();
Result<FileInfo> get_file_info(std::string_view path, const NetworkProbe& is_network);

void list_directory(framework::Invocation inv);
void list_drives(framework::Invocation inv);
void get_file_info(framework::Invocation inv);

}  // namespace files

template <>
struct jsonio::Struct<files::FileInfo> {
  using S = files::FileInfo;
  static constexpr std::string_view kName = "FileInfo";
  static constexpr auto kFields = std::tuple{field("name", &S::name),
                                             field("path", &S::path),
                                             field("is_directory", &S::is_directory),
                                             field("size", &S::size),
                                             field("modified", &S::modified),
                                             field("is_hidden", &S::is_hidden),
                                             field("is_system", &S::is_system),
                                             field("is_readonly", &S::is_readonly),
                                             field("extension", &S::extension)};
};

template <>
struct jsonio::Struct<files::DirectoryListing> {
  using S = files::DirectoryListing;
  static constexpr std::string_view kName = "DirectoryListing";
  static constexpr auto kFields = std::tuple{
      field("path", &S::path), field("parent_path", &S::parent_path), field("items", &S::items),
      field("total_files", &S::total_files), field("total_folders", &S::total_folders)};
};
