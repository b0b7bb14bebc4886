#include "stub_supervisor/request_decoder.h"

#include <map>
#include <utility>
#include <vector>

#include "platform/utf8.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/supervisor_names.h"

namespace stub {

namespace {

namespace names = supervisor_pipe;
using json = nlohmann::ordered_json;

constexpr std::uint32_t kTextCap = 16 * 1024 * 1024;
constexpr std::uint32_t kSecureEventCap = 8192;

enum class Kind { Text, U8, U64, Json, HidEntries };
using Fields = std::vector<std::pair<const char*, Kind>>;

const Fields kTrailer = {
    {"session_id", Kind::Text}, {"expires_at", Kind::U64}, {"request_id", Kind::Text}};
const Fields kProof = {{"proof", Kind::Text}};

Fields join(std::initializer_list<Fields> parts) {
  Fields out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::map<std::pair<std::string_view, std::string_view>, Fields>& request_table() {
  static const Fields script = {
      {"viewer_id", Kind::Text}, {"shell", Kind::Text}, {"script", Kind::Text}};
  static const Fields install = {{"viewer_id", Kind::Text},
                                 {"source", Kind::Text},
                                 {"package_id", Kind::Text},
                                 {"sha256", Kind::Text}};
  static const Fields reboot = {{"viewer_id", Kind::Text}, {"safe_mode", Kind::U8}};
  static const Fields uac = {{"viewer_id", Kind::Text}};
  static const std::map<std::pair<std::string_view, std::string_view>, Fields> table = {
      {{names::kRunScriptPipe, "TLQ1"}, script},
      {{names::kRunScriptPipe, "TLQ2"}, join({script, kTrailer})},
      {{names::kRunScriptPipe, "TLQ3"}, join({script, kTrailer, kProof})},
      {{names::kInstallAppPipe, "TLI1"}, install},
      {{names::kInstallAppPipe, "TLI2"}, join({install, kTrailer})},
      {{names::kInstallAppPipe, "TLI3"}, join({install, kTrailer, kProof})},
      {{names::kRebootPipe, "RBQ1"}, reboot},
      {{names::kRebootPipe, "RBQ2"}, join({reboot, kTrailer, kProof})},
      {{names::kApproveUacPipe, "TLAU"}, uac},
      {{names::kApproveUacPipe, "TLA2"}, join({uac, kTrailer, kProof})},
      {{names::kSessionAuditPipe, "SAQ1"},
       {{"kind", Kind::U8},
        {"viewer_id", Kind::Text},
        {"attended", Kind::U8},
        {"email", Kind::Text},
        {"text", Kind::Text}}},
      {{names::kHidAuditPipe, "HAQ1"}, {{"viewer_id", Kind::Text}, {"entries", Kind::HidEntries}}},
      {{names::kPreloginConfigPipe, "PCQ1"}, {{"json", Kind::Json}}},
      {{names::kCpuTempPipe, "CTQ1"}, {}},
      {{names::kSecureInputPipe, "TLI1"}, join({kTrailer, kProof})},
  };
  return table;
}

Result<std::string> read_text(supervisor_pipe::PipeStream& stream) {
  auto bytes = supervisor_pipe::read_pipe_frame(stream, kTextCap);
  if (!bytes) return std::unexpected(bytes.error());
  return to_valid_utf8(*bytes);
}

json parse_or_text(const std::string& text) {
  json parsed = json::parse(text, nullptr, false);
  return parsed.is_discarded() ? json(text) : parsed;
}

Result<json> read_hid_entries(supervisor_pipe::PipeStream& stream) {
  auto count = supervisor_pipe::read_u32(stream);
  if (!count) return std::unexpected(count.error());
  json entries = json::array();
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto timestamp = supervisor_pipe::read_u64(stream);
    if (!timestamp) return std::unexpected(timestamp.error());
    auto kind = supervisor_pipe::read_u8(stream);
    if (!kind) return std::unexpected(kind.error());
    auto text = read_text(stream);
    if (!text) return std::unexpected(text.error());
    entries.push_back({{"timestamp", *timestamp}, {"kind", *kind}, {"text", *text}});
  }
  return entries;
}

Result<json> read_field(supervisor_pipe::PipeStream& stream, Kind kind) {
  switch (kind) {
    case Kind::Text: {
      auto text = read_text(stream);
      if (!text) return std::unexpected(text.error());
      return json(*text);
    }
    case Kind::U8: {
      auto v = supervisor_pipe::read_u8(stream);
      if (!v) return std::unexpected(v.error());
      return json(*v);
    }
    case Kind::U64: {
      auto v = supervisor_pipe::read_u64(stream);
      if (!v) return std::unexpected(v.error());
      return json(*v);
    }
    case Kind::Json: {
      auto text = read_text(stream);
      if (!text) return std::unexpected(text.error());
      return parse_or_text(*text);
    }
    case Kind::HidEntries:
      return read_hid_entries(stream);
  }
  return fail("unknown field kind");
}

}  // namespace

Result<DecodedRequest> read_request(std::string_view pipe, supervisor_pipe::PipeStream& stream) {
  auto magic = supervisor_pipe::read_reply_exact(stream, 4);
  if (!magic) return std::unexpected(magic.error());
  const auto& table = request_table();
  const auto it = table.find({pipe, *magic});
  if (it == table.end()) return fail("unknown request magic " + to_valid_utf8(*magic));
  DecodedRequest request{*magic};
  for (const auto& [name, kind] : it->second) {
    auto value = read_field(stream, kind);
    if (!value) return std::unexpected(value.error());
    request.fields[name] = std::move(*value);
  }
  return request;
}

Result<nlohmann::ordered_json> read_secure_input_event(supervisor_pipe::PipeStream& stream) {
  auto length = supervisor_pipe::read_u32(stream);
  if (!length) return std::unexpected(length.error());
  if (*length == 0 || *length > kSecureEventCap) return fail("event length out of range");
  auto text = supervisor_pipe::read_reply_exact(stream, *length);
  if (!text) return std::unexpected(text.error());
  return parse_or_text(to_valid_utf8(*text));
}

}  // namespace stub
