// The system report: a French plain-text diagnostic of the machine (identity and load, disks, the
// processes using the most memory, failed service units, the state of the network services, the
// latest warnings of the journal), one report at a time, cut at 18,000 characters.
//
// Thread: the command runs on the asynchronous runtime's blocking pool (a 200 ms
// processor sample and three queries of up to 8 s each).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/process_list.h"
#include "framework/invocation.h"
#include "platform/result.h"
#include "platform/system_info.h"

namespace admin {

inline constexpr std::size_t kReportMaxChars = 18'000;

// The machine's figures that the report shows.
struct ReportFacts {
  std::string os_name;         // os-release NAME, empty when unknown
  std::string os_version;      // os-release VERSION_ID, empty when unknown
  std::string kernel_release;  // empty when unknown
  std::optional<std::string> host_name;
  std::uint64_t uptime_seconds = 0;
  float cpu_pct = 0;
  MemoryInfo memory;
  std::vector<::VolumeInfo> volumes;
  std::vector<ProcessInfo> processes;  // largest memory first
};

// Where the report reads; tests put fakes in.
struct ReportSources {
  std::function<ReportFacts()> facts;
  std::function<std::optional<std::string>(std::string_view query)> run_query;
};
ReportSources machine_report_sources();

// "59min", "1h 0min", "1j 2h 3min".
std::string format_uptime(std::uint64_t seconds);

// The report of `facts` with the three queries' sections.
std::string build_report(const ReportFacts& facts,
                         const std::function<std::optional<std::string>(std::string_view)>& run_query);

// The text unchanged up to 18,000 characters (Unicode scalar values), else its first 18,000
// characters followed by "\n…(rapport tronqué)".
std::string limit_report_text(std::string text);

// One report; "Une collecte de télémétrie est déjà en cours." while another is being built.
Result<std::string> run_system_report(const ReportSources& sources);

void collect_telemetry(framework::Invocation inv);

}  // namespace admin
