#include "admin/inventory_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "admin/inventory_collection.h"

namespace admin {
namespace {

// Reads one record of type T and answers its compact JSON, or the reader's message.
template <class T>
std::string read_back(std::string_view text) {
  auto r = jsonio::read_text<T>(text);
  if (!r) return "error: " + r.error();
  return jsonio::write_compact(jsonio::write(*r));
}

TEST(InventoryRecords, ReadsScriptOutputStrictlyAndSaysWhere) {
  struct Case {
    std::string_view name;
    std::string got;
    std::string want;
  };
  const Case kCases[] = {
      {"extra key skipped", read_back<SoftwareEntry>(
           R"({"name":"vim","Extra":[{"x":null}],"version":"9","publisher":"Debian"})"),
       R"({"name":"vim","version":"9","publisher":"Debian"})"},
      {"null text", read_back<SoftwareEntry>(R"({"name":"vim","version":"9","publisher":null})"),
       "error: invalid type: null, expected a string at line 1 column 44"},
      {"key of another case", read_back<GpuInfo>(
           R"({"Name":"x","driver_version":"1","vram_mb":0})"),
       "error: missing field `name` at line 1 column 45"},
      {"negative u64", read_back<GpuInfo>(R"({"name":"x","driver_version":"1","vram_mb":-1})"),
       "error: invalid value: integer `-1`, expected u64 at line 1 column 45"},
      {"fraction for u64", read_back<GpuInfo>(
           R"({"name":"x","driver_version":"1","vram_mb":1.5})"),
       "error: invalid type: floating point `1.5`, expected u64 at line 1 column 46"},
      {"u32 out of range", read_back<CpuInfo>(R"({"model":"m","cores":4294967296,"threads":1})"),
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
      {"integer as float", read_back<RamBank>(R"({"slot":"A","size_gb":16,"speed_mhz":3200})"),
       R"({"slot":"A","size_gb":16.0,"speed_mhz":3200})"},
      {"array form", read_back<HotfixEntry>(R"(["vim 9","2026-12-01"])"),
       R"({"id":"vim 9","installed":"2026-12-01"})"},
      {"array too short", read_back<HotfixEntry>(R"(["vim 9"])"),
       "error: invalid length 1, expected struct HotfixEntry with 2 elements at line 1 column 9"},
      {"array too long", read_back<HotfixEntry>(R"(["a","b","c"])"),
       "error: trailing characters at line 1 column 13"},
      {"neither object nor array", read_back<HotfixEntry>(R"("a")"),
       "error: invalid type: string \"a\", expected struct HotfixEntry at line 1 column 3"},
      {"duplicate key", read_back<HotfixEntry>(R"({"id":"a","id":"b","installed":""})"),
       "error: duplicate field `id` at line 1 column 14"},
      {"missing field on a later line", read_back<NicInfo>("{\"name\":\"eth0\",\n\"mac\":\"A\",\n\"ipv4\":\"1.2.3.4\"\n}"),
       "error: missing field `dhcp` at line 4 column 1"},
      {"bool strictly", read_back<NicInfo>(R"({"name":"e","mac":"A","ipv4":"1","dhcp":1})"),
       "error: invalid type: integer `1`, expected a boolean at line 1 column 41"},
      {"nested record", read_back<DiskInfo>(
           R"({"model":"d","size_gb":1,"status":"Unknown","volumes":[{"letter":"/","size_gb":1,"free_gb":0.5}]})"),
       "error: missing field `file_system` at line 1 column 95"},
      {"second value", read_back<CpuInfo>(R"({"model":"m","cores":1,"threads":2} {})"),
       "error: trailing characters at line 1 column 37"},
      {"cut short", read_back<CpuInfo>(R"({"model":"m","cores":1,"thr)"),
       "error: EOF while parsing a string at line 1 column 27"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(InventoryRecords, ListSectionsTakeAnArrayOrOneRecord) {
  EXPECT_EQ(read_record_list<HotfixEntry>(" [] ")->size(), 0u);
  EXPECT_EQ(read_record_list<HotfixEntry>(R"({"id":"a","installed":""})")->size(), 1u);
  EXPECT_EQ(read_record_list<HotfixEntry>(R"([{"id":"a","installed":""},["b",""]])")->size(), 2u);
  // One bad element empties the list.
  EXPECT_EQ(read_record_list<NicInfo>(
                R"([{"name":"a","mac":"M","ipv4":"1","dhcp":true},{"name":"b","mac":"M","ipv4":"1","dhcp":false},{"name":"c","ipv4":"1","dhcp":false}])")
                .error(),
            "missing field `mac` at line 1 column 130");
}

TEST(InventoryRecords, FloatsAreWrittenShortestWithAPoint) {
  struct Case {
    double value;
    std::string want;
  };
  const Case kCases[] = {
      {16.0, "16.0"},      {476.9, "476.9"},   {0.0, "0.0"},        {-2.5, "-2.5"},
      {1e16, "1e16"},      {1e15, "1000000000000000.0"},            {1.5e17, "1.5e17"},
      {1e-7, "1e-7"},      {1e-5, "0.00001"},  {1.25e-7, "1.25e-7"}, {0.1, "0.1"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(jsonio::write_compact(jsonio::write(c.value)), c.want) << c.value;
  }
}

TEST(InventoryRecords, TextsAreEscapedOnOneLine) {
  EXPECT_EQ(jsonio::write_compact(jsonio::write(std::string("a\"b\\c\nd\te\x01/é\x7f"))),
            "\"a\\\"b\\\\c\\nd\\te\\u0001/é\x7f\"");
}

TEST(InventoryRecords, AnInventoryWhereEverySectionFailedIsStillWhole) {
  SystemInventory inventory;
  inventory.collected_at = "2026-12-13T23:59:59Z";
  inventory.ram = RamInfo{15.6, {}};
  inventory.errors = {"os: section unavailable",   "cpu: section unavailable",
                      "ram: DIMM details unavailable", "disks: section unavailable",
                      "gpus: section unavailable", "nics: section unavailable",
                      "bios: section unavailable", "software: section unavailable",
                      "hotfixes: section unavailable"};
  EXPECT_EQ(inventory_json(inventory),
            R"({"collected_at":"2026-12-13T23:59:59Z","os":null,"cpu":null,)"
            R"("ram":{"total_gb":15.6,"banks":[]},"disks":[],"gpus":[],"nics":[],"bios":null,)"
            R"("software":[],"hotfixes":[],"errors":["os: section unavailable",)"
            R"("cpu: section unavailable","ram: DIMM details unavailable",)"
            R"("disks: section unavailable","gpus: section unavailable",)"
            R"("nics: section unavailable","bios: section unavailable",)"
            R"("software: section unavailable","hotfixes: section unavailable"]})");
}

}  // namespace
}  // namespace admin
