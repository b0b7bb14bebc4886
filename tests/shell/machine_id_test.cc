#include "shell/machine_id.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace shell {
namespace {

TEST(MachineId, HashesTheSourceToNineDigits) {
  EXPECT_EQ(machine_id_from_source("abc"), "385433931");
  EXPECT_EQ(machine_id_from_source("hostuser:PC-53:"), "002615468");
  EXPECT_EQ(machine_id_from_source("").size(), 9u);
}

TEST(MachineId, CacheContentValidity) {
  struct Case {
    std::string_view name;
    std::string content;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {"nine digits", "012345678", "012345678"},
      {"line break after", "012345678\n", "012345678"},
      {"unicode blanks around", "\u00a0\u3000 123456789\r\n", "123456789"},
      {"eight digits", "12345678", std::nullopt},
      {"ten digits", "1234567890", std::nullopt},
      {"a letter", "1234a6789", std::nullopt},
      {"arabic-indic digits", "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669",
       std::nullopt},
      {"blank inside", "1234 56789", std::nullopt},
      {"not utf-8", "12345678\xff", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(parse_machine_id_cache(c.content), c.want) << c.name;
}

struct Fixture {
  TempDir root;
  MachineIdSources sources() const {
    MachineIdSources s;
    s.os_machine_id = root / "machine-id";
    s.now_ns = [] { return 1'700'000'000'123'456'789ULL; };
    return s;
  }
  fs::path cache() const { return root / "cache" / kMachineIdFileName; }
};

TEST(MachineId, SourcesInTheirOrder) {
  Fixture f;
  MachineIdSources s = f.sources();
  EXPECT_EQ(machine_id_source(s), "rand:1700000000123456789");
  s.host_name = "PC-53";
  EXPECT_EQ(machine_id_source(s), "hostuser:PC-53:");
  s.host_name.clear();
  s.user_name = "ana";
  EXPECT_EQ(machine_id_source(s), "hostuser::ana");
  write_file(f.root / "machine-id", " \n");
  EXPECT_EQ(machine_id_source(s), "hostuser::ana");
  write_file(f.root / "machine-id", "0123456789abcdef0123456789ABCDEF\n");
  EXPECT_EQ(machine_id_source(s), "guid:0123456789abcdef0123456789ABCDEF");
}

TEST(MachineId, ValidCacheIsReturnedAndNotRewritten) {
  Fixture f;
  fs::create_directories(f.cache().parent_path());
  write_file(f.cache(), "000000042\n");
  EXPECT_EQ(compute_machine_id(f.sources(), f.cache().parent_path()), "000000042");
  EXPECT_EQ(read_file(f.cache()), "000000042\n");
}

TEST(MachineId, InvalidOrMissingCacheIsDerivedAndWritten) {
  Fixture f;
  MachineIdSources s = f.sources();
  s.host_name = "PC-53";
  // Missing file and folder: the folder is made.
  EXPECT_EQ(compute_machine_id(s, f.cache().parent_path()), "002615468");
  EXPECT_EQ(read_file(f.cache()), "002615468");
  write_file(f.cache(), "12345678");
  EXPECT_EQ(compute_machine_id(s, f.cache().parent_path()), "002615468");
  EXPECT_EQ(read_file(f.cache()), "002615468");
}

TEST(MachineId, UnwritableCacheStillGivesTheIdentifier) {
  Fixture f;
  write_file(f.root / "file", "x");
  MachineIdSources s = f.sources();
  s.user_name = "u";
  const std::string id = compute_machine_id(s, f.root / "file" / "sub");
  EXPECT_EQ(id, machine_id_from_source("hostuser::u"));
  EXPECT_EQ(compute_machine_id(s, std::nullopt), id);
}

TEST(MachineId, CacheFolderFallsBackToPrivateFolders) {
  TempDir t;
  write_file(t / "file", "x");
  ScopedEnv env;
  env.set("TLP_MACHINE_DATA_DIR", (t / "machine").c_str());
  env.set("XDG_DATA_HOME", (t / "data").c_str());
  env.set("XDG_RUNTIME_DIR", (t / "run").c_str());
  fs::create_directories(t / "run");
  EXPECT_EQ(machine_id_dir(), t / "machine");
  // A folder that cannot be made is passed over.
  env.set("TLP_MACHINE_DATA_DIR", (t / "file" / "machine").c_str());
  EXPECT_EQ(machine_id_dir(), t / "data" / "TessalinePro");
  env.set("XDG_DATA_HOME", (t / "file" / "data").c_str());
  EXPECT_EQ(machine_id_dir(), t / "run" / "TessalinePro");
}

}  // namespace
}  // namespace shell
