#include "files/listings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files/files_fixture.h"
#include "files/mount_table.h"
#include "platform/base64.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace files {
namespace {

namespace fs = std::filesystem;

using framework::Json;

const NetworkProbe kLocal = [](const std::string&) { return false; };

FileInfo entry(std::string name, bool dir, std::uint64_t size = 0, std::uint64_t modified = 0) {
  FileInfo info;
  info.name = std::move(name);
  info.is_directory = dir;
  info.size = size;
  info.modified = modified;
  return info;
}

std::vector<std::string> names(const std::vector<FileInfo>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

TEST(Listings, SortOrders) {
  struct Case {
    std::string_view name;
    SortKey key;
    bool descending;
    std::vector<std::string> want;
  };
  const std::vector<FileInfo> items = {entry("B.txt", false, 10, 3), entry("b", true, 0, 9),
                                       entry("a.txt", false, 50, 1), entry("A", true, 0, 2),
                                       entry("file9", false, 10, 3), entry("file10", false, 5, 7),
                                       entry("c.txt", false, 50, 3)};
  const Case kCases[] = {
      {"name", SortKey::Name, false, {"A", "b", "a.txt", "B.txt", "c.txt", "file10", "file9"}},
      {"name desc", SortKey::Name, true, {"b", "A", "file9", "file10", "c.txt", "B.txt", "a.txt"}},
      {"size desc: folders by name first, equal sizes by name",
       SortKey::Size,
       true,
       {"A", "b", "a.txt", "c.txt", "B.txt", "file9", "file10"}},
      {"size", SortKey::Size, false, {"A", "b", "file10", "B.txt", "file9", "a.txt", "c.txt"}},
      {"modified desc",
       SortKey::Modified,
       true,
       {"b", "A", "file10", "B.txt", "c.txt", "file9", "a.txt"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto sorted = items;
    sort_listing(sorted, c.key, c.descending);
    EXPECT_EQ(names(sorted), c.want);
  }
}

TEST(Listings, Extensions) {
  const std::pair<std::string_view, std::optional<std::string>> kCases[] = {
      {"photo.JPG", "jpg"},
      {".gitignore", std::nullopt},
      {"archive.tar.gz", "gz"},
      {"notes", std::nullopt},
      {"name.", ""},
      {"ÉTÉ.ÉXT", "éxt"}};
  for (const auto& [name, want] : kCases) EXPECT_EQ(extension_of(name), want) << name;
}

TEST(Listings, PeerBudget) {
  // Each entry weighs 300 bytes: 90 + 90 + 0 + 120.
  std::vector<FileInfo> items(600);
  for (auto& i : items) {
    i.name = std::string(90, 'n');
    i.path = std::string(90, 'p');
  }
  apply_peer_budget(items);
  EXPECT_EQ(items.size(), 546u);
  std::vector<FileInfo> huge(3);
  huge[0].name = std::string(200'000, 'h');
  apply_peer_budget(huge);
  EXPECT_EQ(huge.size(), 1u);
}

TEST(Listings, RealFolder) {
  TempDir dir;
  fs::create_directory(dir / "Sub");
  write_file(dir / "Rapport.pdf", "12345");
  write_file(dir / "notes.pdf.bak", "1");
  write_file(dir / "Rapport.docx", "1");
  write_file(dir / ".env", "");
  fs::create_symlink(dir / "Sub", dir / "link");
  ::chmod((dir / "notes.pdf.bak").c_str(), 0444);
  ScopedEnv env;
  env.set("TLPTEST_DIR", dir.path().c_str());

  ListOptions options;
  options.filter = "  .PDF ";
  auto listing = list_directory("%TLPTEST_DIR%/Sub/..", options, kLocal);
  ASSERT_TRUE(listing) << listing.error().text;
  EXPECT_EQ(listing->path, dir.path().string());
  EXPECT_EQ(listing->parent_path, dir.path().parent_path().string());
  EXPECT_EQ(names(listing->items), (std::vector<std::string>{"notes.pdf.bak", "Rapport.pdf"}));
  EXPECT_TRUE(listing->items[0].is_readonly);
  EXPECT_EQ(listing->items[1].size, 5u);
  EXPECT_EQ(listing->items[1].path, (dir / "Rapport.pdf").string());

  listing = list_directory(dir.path().string(), {}, kLocal);
  ASSERT_TRUE(listing);
  EXPECT_EQ(names(listing->items), (std::vector<std::string>{"Sub", ".env", "link", "notes.pdf.bak",
                                                             "Rapport.docx", "Rapport.pdf"}));
  EXPECT_EQ(listing->total_folders, 1u);
  EXPECT_EQ(listing->total_files, 5u);
  EXPECT_TRUE(listing->items[1].is_hidden);
  EXPECT_FALSE(listing->items[2].is_directory);  // a link to a folder lists as a non-folder

  struct Refusal {
    std::string path;
    std::string want;
  };
  const Refusal kRefusals[] = {
      {"%NOPE_TLP%/x", "Variable d'environnement inconnue : %NOPE_TLP%"},
      {(dir / "Rapport.pdf").string(),
       "Path is not a directory: " + (dir / "Rapport.pdf").string()},
      {(dir / "missing").string(), "Cannot access path '" + (dir / "missing").string() +
                                       "': No such file or directory (os error 2)"},
  };
  for (const auto& r : kRefusals) {
    const auto got = list_directory(r.path, {}, kLocal);
    ASSERT_FALSE(got) << r.path;
    EXPECT_EQ(got.error().text, r.want);
  }
  const auto network =
      list_directory(dir.path().string(), {}, [](const std::string&) { return true; });
  ASSERT_FALSE(network);
  EXPECT_EQ(network.error().text, "Network paths are not permitted: " + dir.path().string());
  ListOptions too_long;
  too_long.filter = std::string(261, 'f');
  const auto refused = list_directory(dir.path().string(), too_long, kLocal);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Motif de recherche trop long (261 caracteres, maximum 260)");
  EXPECT_EQ(expand_env_vars("/a/100%").value(), "/a/100%");
  EXPECT_EQ(expand_env_vars("/a%%b").value(), "/a%%b");
}

// A folder whose own path is not UTF-8 (a home folder named in Latin-1, say) is listed, and what
// the page receives it hands back: the folder, a file in it and a folder made in it are listed,
// read, described and found again through their escaped paths, while the names show U+FFFD.
TEST(Listings, PathsNotUtf8GoToThePageAndBack) {
  FilesFixture f;
  const fs::path odd = f.root() / "caf\xe9";
  fs::create_directory(odd);
  write_file(odd / "r\xe9sum\xe9.txt", "contenu exact");
  const std::string root = f.root().string();
  const std::string folder = root + "/caf\uefe9";
  const std::string file = folder + "/r\uefe9sum\uefe9.txt";

  const std::string above = f.call("list_directory", {{"path", root}});
  ASSERT_TRUE(above.starts_with("ok ")) << above;
  const Json listing = Json::parse(above.substr(3));
  bool seen = false;
  for (const Json& item : listing["items"]) {
    if (item["name"] != "caf\ufffd") continue;
    seen = true;
    EXPECT_EQ(item["path"], folder);
  }
  EXPECT_TRUE(seen) << listing.dump();

  const std::string inside = f.call("list_directory", {{"path", folder}});
  ASSERT_TRUE(inside.starts_with("ok ")) << inside;
  const Json items = Json::parse(inside.substr(3));
  EXPECT_EQ(items["path"], folder);
  EXPECT_EQ(items["parent_path"], root);
  ASSERT_EQ(items["items"].size(), 1u);
  EXPECT_EQ(items["items"][0]["name"], "r\ufffdsum\ufffd.txt");
  EXPECT_EQ(items["items"][0]["path"], file);

  struct Call {
    const char* command;
    Json body;
    std::string want;
  };
  const Call calls[] = {
      {"ft_read_chunk",
       {{"path", file}, {"offset", 0}, {"len", 100}, {"hostSide", false}},
       "ok \"" + base64_encode("contenu exact") + "\""},
      {"path_exists", {{"path", file}}, "ok true"},
      {"hash_file_sha256",
       {{"path", file}},
       "ok \"184d40f768cae9346d3ba343fa18b1f951b7bf3761cd4deaf12dfa05d7632be0\""},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(f.call(c.command, c.body), c.want);
  }
  const std::string info = f.call("get_file_info", {{"path", file}});
  ASSERT_TRUE(info.starts_with("ok ")) << info;
  EXPECT_EQ(Json::parse(info.substr(3))["path"], file);
  EXPECT_EQ(Json::parse(info.substr(3))["name"], "r\ufffdsum\ufffd.txt");

  const std::string made =
      f.call("create_directory", {{"parent", folder}, {"name", "neuf"}, {"hostSide", true}});
  EXPECT_EQ(made, "ok " + Json(folder + "/neuf").dump());
  EXPECT_TRUE(fs::is_directory(odd / "neuf"));
}

TEST(Listings, CapAndTotals) {
  TempDir dir;
  for (int i = 0; i < 12'000; ++i) write_file(dir / ("f" + std::to_string(i)), "");
  ListOptions local;
  local.local_side = true;
  const auto listing = list_directory(dir.path().string(), local, kLocal);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->items.size(), 5000u);
  EXPECT_EQ(listing->total_files + listing->total_folders, 12'000u);
}

TEST(Listings, RootDrivesAndFileInfo) {
  const auto root = list_directory("/", {}, kLocal);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, "/");
  EXPECT_EQ(root->parent_path, std::nullopt);
  const auto drives = list_drives();
  ASSERT_FALSE(drives.items.empty());
  EXPECT_EQ(drives.items[0].path, "/");
  EXPECT_EQ(drives.total_folders, drives.items.size());
  const auto info = get_file_info("/", kLocal);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "");
  EXPECT_TRUE(info->is_directory);
  EXPECT_EQ(info->extension, std::nullopt);
  TempDir dir;
  write_file(dir / "photo.JPG", "abc");
  const auto file = get_file_info((dir / "photo.JPG").string(), kLocal);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "photo.JPG");
  EXPECT_EQ(file->size, 3u);
  EXPECT_EQ(file->extension, "jpg");
}

TEST(Listings, MountInfoParsing) {
  const auto mounts = parse_mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / /mnt/my\\040share rw - cifs //srv/share rw\n"
      "41 22 0:51 / /home/u/remote rw - fuse.sshfs u@h:/ rw\n"
      "garbage\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[1], (MountEntry{"/mnt/my share", "cifs", "//srv/share", "0:50"}));
  EXPECT_TRUE(is_network_fs_type(mounts[1].fs_type));
  EXPECT_TRUE(is_network_fs_type(mounts[2].fs_type));
  EXPECT_FALSE(is_network_fs_type(mounts[0].fs_type));
  EXPECT_FALSE(is_network_fs_type("fuse.portal"));
}

}  // namespace
}  // namespace files
