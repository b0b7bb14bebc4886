#include "capture/display_media_policy.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "command/reply.h"
#include "platform/data_dirs.h"
#include "platform/log.h"
#include "platform/machine_files.h"
#include "platform/strict_json.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace gdm_autogrant {
namespace {

constexpr std::string_view kLog = "tessaline_pro::gdm_autogrant";

bool has_word(std::string_view text, std::string_view word) {
  if (!is_valid_utf8(text)) return false;
  const std::u32string wanted = decode_utf8_lossy(word);
  for (const std::u32string& w : split_unicode_whitespace(decode_utf8_lossy(text))) {
    if (w == wanted) return true;
  }
  return false;
}

}  // namespace

AutoGrantStatus evaluate_auto_grant(const std::string& exe, const PolicyLookup& lookup) {
  struct Present {
    std::string name, value;
  };
  std::vector<Present> present;
  for (const std::string& name : {exe, std::string("*")}) {
    auto value = lookup(name);
    if (!value) continue;
    std::string trimmed = trim_unicode_whitespace(*value);
    if (!trimmed.empty()) present.push_back({name, std::move(trimmed)});
  }
  AutoGrantStatus status{false, exe, {}};
  for (const Present& p : present) {
    if (has_word(p.value, kFakeUiSwitch)) {
      status.available = true;
      status.reason = fmt::format("policy HKLM « {} » porte {}", p.name, kFakeUiSwitch);
      return status;
    }
  }
  if (!present.empty()) {
    std::string names;
    for (const Present& p : present) names += (names.empty() ? "" : ", ") + p.name;
    status.reason = fmt::format("policy HKLM présente ({}) mais sans {}", names, kFakeUiSwitch);
  } else {
    status.reason = fmt::format("aucune policy HKLM AdditionalBrowserArguments pour « {} »", exe);
  }
  return status;
}

PolicyLookup policy_file_lookup() {
  const auto text =
      read_machine_file(get_machine_data_dir() / kPolicyFileName, FileOwner::RootOrUser);
  nlohmann::ordered_json policy = nlohmann::ordered_json::object();
  if (text) {
    if (auto parsed = parse_json_strict(*text); parsed && parsed->is_object())
      policy = std::move(*parsed);
  }
  return [policy = std::move(policy)](std::string_view name) -> std::optional<std::string> {
    const auto it = policy.find(std::string(name));
    if (it == policy.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
}

std::string running_executable_name() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.filename().empty()) return "?";
  return to_valid_utf8(exe.filename().string());
}

void gdm_auto_grant_available(framework::Invocation inv) {
  const AutoGrantStatus status =
      evaluate_auto_grant(running_executable_name(), policy_file_lookup());
  hostlog::info(kLog, "[5.191] fake-ui {} — {}", status.available ? "garanti" : "NON garanti",
                status.reason);
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["available"] = status.available;
  reply["exe"] = status.exe;
  reply["reason"] = status.reason;
  command::reply_json(inv, std::move(reply));
}

}  // namespace gdm_autogrant
