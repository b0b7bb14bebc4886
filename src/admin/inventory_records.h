// The machine inventory's records, as the section scripts print them and as the technician's
// viewer receives them: the JSON keys are the members' names, in declaration order.
//
// Thread: any (plain values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_text.h"

namespace admin {

struct OsInfo {
  std::string edition;
  std::string version;
  std::string build;
  std::string uptime;
  std::string last_boot;
  bool operator==(const OsInfo&) const = default;
};

struct CpuInfo {
  std::string model;
  std::uint32_t cores = 0;
  std::uint32_t threads = 0;
  bool operator==(const CpuInfo&) const = default;
};

struct RamBank {
  std::string slot;
  double size_gb = 0;
  std::uint32_t speed_mhz = 0;
  bool operator==(const RamBank&) const = default;
};

struct RamInfo {
  double total_gb = 0;
  std::vector<RamBank> banks;
  bool operator==(const RamInfo&) const = default;
};

struct VolumeInfo {
  std::string letter;  // the mount point
  double size_gb = 0;
  double free_gb = 0;
  std::string file_system;
  bool operator==(const VolumeInfo&) const = default;
};

struct DiskInfo {
  std::string model;
  double size_gb = 0;
  std::string status;
  std::vector<VolumeInfo> volumes;
  bool operator==(const DiskInfo&) const = default;
};

struct GpuInfo {
  std::string name;
  std::string driver_version;
  std::uint64_t vram_mb = 0;
  bool operator==(const GpuInfo&) const = default;
};

struct NicInfo {
  std::string name;
  std::string mac;
  std::string ipv4;
  bool dhcp = false;
  bool operator==(const NicInfo&) const = default;
};

struct BiosInfo {
  std::string manufacturer;
  std::string version;
  std::string motherboard;
  std::string serial;
  bool operator==(const BiosInfo&) const = default;
};

struct SoftwareEntry {
  std::string name;
  std::string version;
  std::string publisher;
  bool operator==(const SoftwareEntry&) const = default;
};

struct HotfixEntry {
  std::string id;
  std::string installed;
  bool operator==(const HotfixEntry&) const = default;
};

struct SystemInventory {
  std::string collected_at;
  std::optional<OsInfo> os;
  std::optional<CpuInfo> cpu;
  std::optional<RamInfo> ram;
  std::vector<DiskInfo> disks;
  std::vector<GpuInfo> gpus;
  std::vector<NicInfo> nics;
  std::optional<BiosInfo> bios;
  std::vector<SoftwareEntry> software;
  std::vector<HotfixEntry> hotfixes;
  std::vector<std::string> errors;
  bool operator==(const SystemInventory&) const = default;
};

// The inventory as one compact JSON text, every key present, absent records as null.
std::string inventory_json(const SystemInventory& inventory);

}  // namespace admin

// An optional record of a section script is never optional inside its object: every key must be
// there, so the descriptions below hold no std::optional.
template <>
struct jsonio::Struct<admin::OsInfo> {
  using S = admin::OsInfo;
  static constexpr std::string_view kName = "OsInfo";
  static constexpr auto kFields =
      std::tuple{field("edition", &S::edition), field("version", &S::version),
                 field("build", &S::build), field("uptime", &S::uptime),
                 field("last_boot", &S::last_boot)};
};
template <>
struct jsonio::Struct<admin::CpuInfo> {
  using S = admin::CpuInfo;
  static constexpr std::string_view kName = "CpuInfo";
  static constexpr auto kFields = std::tuple{field("model", &S::model), field("cores", &S::cores),
                                             field("threads", &S::threads)};
};
template <>
struct jsonio::Struct<admin::RamBank> {
  using S = admin::RamBank;
  static constexpr std::string_view kName = "RamBank";
  static constexpr auto kFields = std::tuple{field("slot", &S::slot), field("size_gb", &S::size_gb),
                                             field("speed_mhz", &S::speed_mhz)};
};
template <>
struct jsonio::Struct<admin::RamInfo> {
  using S = admin::RamInfo;
  static constexpr std::string_view kName = "RamInfo";
  static constexpr auto kFields =
      std::tuple{field("total_gb", &S::total_gb), field("banks", &S::banks)};
};
template <>
struct jsonio::Struct<admin::VolumeInfo> {
  using S = admin::VolumeInfo;
  static constexpr std::string_view kName = "VolumeInfo";
  static constexpr auto kFields =
      std::tuple{field("letter", &S::letter), field("size_gb", &S::size_gb),
                 field("free_gb", &S::free_gb), field("file_system", &S::file_system)};
};
template <>
struct jsonio::Struct<admin::DiskInfo> {
  using S = admin::DiskInfo;
  static constexpr std::string_view kName = "DiskInfo";
  static constexpr auto kFields =
      std::tuple{field("model", &S::model), field("size_gb", &S::size_gb),
                 field("status", &S::status), field("volumes", &S::volumes)};
};
template <>
struct jsonio::Struct<admin::GpuInfo> {
  using S = admin::GpuInfo;
  static constexpr std::string_view kName = "GpuInfo";
  static constexpr auto kFields =
      std::tuple{field("name", &S::name), field("driver_version", &S::driver_version),
                 field("vram_mb", &S::vram_mb)};
};
template <>
struct jsonio::Struct<admin::NicInfo> {
  using S = admin::NicInfo;
  static constexpr std::string_view kName = "NicInfo";
  static constexpr auto kFields = std::tuple{field("name", &S::name), field("mac", &S::mac),
                                             field("ipv4", &S::ipv4), field("dhcp", &S::dhcp)};
};
template <>
struct jsonio::Struct<admin::BiosInfo> {
  using S = admin::BiosInfo;
  static constexpr std::string_view kName = "BiosInfo";
  static constexpr auto kFields =
      std::tuple{field("manufacturer", &S::manufacturer), field("version", &S::version),
                 field("motherboard", &S::motherboard), field("serial", &S::serial)};
};
template <>
struct jsonio::Struct<admin::SoftwareEntry> {
  using S = admin::SoftwareEntry;
  static constexpr std::string_view kName = "SoftwareEntry";
  static constexpr auto kFields = std::tuple{field("name", &S::name), field("version", &S::version),
                                             field("publisher", &S::publisher)};
};
template <>
struct jsonio::Struct<admin::HotfixEntry> {
  using S = admin::HotfixEntry;
  static constexpr std::string_view kName = "HotfixEntry";
  static constexpr auto kFields =
      std::tuple{field("id", &S::id), field("installed", &S::installed)};
};
template <>
struct jsonio::Struct<admin::SystemInventory> {
  using S = admin::SystemInventory;
  static constexpr std::string_view kName = "SystemInventory";
  static constexpr auto kFields = std::tuple{
      field("collected_at", &S::collected_at), field("os", &S::os), field("cpu", &S::cpu),
      field("ram", &S::ram), field("disks", &S::disks), field("gpus", &S::gpus),
      field("nics", &S::nics), field("bios", &S::bios), field("software", &S::software),
      field("hotfixes", &S::hotfixes), field("errors", &S::errors)};
};
