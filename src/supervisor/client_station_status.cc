#include "supervisor/client_station_status.h"

#include <sys/stat.h>

#include <algorithm>

#include "command/reply.h"
#include "platform/base64.h"
#include "platform/data_dirs.h"
#include "platform/strict_json.h"
#include "supervisor/client_station.h"

namespace supervisor {

bool is_supervisor_code(std::string_view text) {
  return std::find(kSupervisorCodes.begin(), kSupervisorCodes.end(), text) !=
         kSupervisorCodes.end();
}

std::optional<std::uint64_t> token_expiry(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1, second - first - 1);
  while (payload.ends_with('=')) payload.remove_suffix(1);
  auto bytes = base64_decode_strict(payload, Base64Form::UrlSafe);
  if (!bytes) return std::nullopt;
  auto claims = parse_json_strict(*bytes);
  if (!claims || !claims->is_object()) return std::nullopt;
  const auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number_unsigned()) return std::nullopt;
  return exp->get<std::uint64_t>();
}

namespace {

// An enrolment code waits: the supervisor's regular file (no link followed in this folder that
// every user may write to).
bool pending_code(const std::filesystem::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == supervisor_uid();
}

jsonio::Json pending_code_error(const std::filesystem::path& file) {
  const auto text = read_supervisor_file(file);
  if (!text) return nullptr;
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return nullptr;
  const auto code = parsed->find("code");
  if (code == parsed->end() || !code->is_string()) return nullptr;
  const auto value = code->get<std::string>();
  if (!is_supervisor_code(value)) return nullptr;
  return value;
}

}  // namespace

jsonio::Json client_station_status_of(const std::filesystem::path& folder) {
  const auto identity = read_client_station_identity(folder);
  jsonio::Json reply = jsonio::Json::object();
  reply["present"] = identity.has_value();
  const std::pair<const char*, std::string Identity::*> texts[] = {
      {"machineId", &Identity::machine_id},
      {"clientId", &Identity::client_id},
      {"apiUrl", &Identity::api_url},
      {"signalingUrl", &Identity::signaling_url},
      {"machineToken", &Identity::machine_token}};
  for (const auto& [key, member] : texts) {
    reply[key] = identity ? jsonio::Json((*identity).*member) : jsonio::Json(nullptr);
  }
  const auto exp = identity ? token_expiry(identity->machine_token) : std::nullopt;
  reply["tokenExp"] = exp ? jsonio::Json(*exp) : jsonio::Json(nullptr);
  reply["revoked"] = identity && identity->revoked;
  reply["pendingCode"] = pending_code(folder / "client-station-code");
  reply["pendingCodeError"] = pending_code_error(folder / "client-station-code-error");
  return reply;
}

void client_station_status(framework::Invocation inv) {
  command::reply_json(inv, client_station_status_of(get_machine_data_dir()));
}

}  // namespace supervisor
