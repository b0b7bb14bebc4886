#include "supervisor/auth_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "command/args.h"
#include "command/reply.h"
#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/data_dirs.h"
#include "platform/log.h"
#include "platform/strict_json.h"
#include "platform/unicode_text.h"
#include "platform/safe_file.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace supervisor {
namespace {

namespace fs = std::filesystem;

// The pages' own log target: these lines belong with theirs.
constexpr std::string_view kLog = "frontend";
constexpr std::size_t kMaxAlertLinesLogged = 10;

std::mutex g_writer;
std::mutex g_diagnosis_mu;
bool g_diagnosis_done = false;

// Wipes the unsealed record when it goes.
struct Plain {
  std::string bytes;
  ~Plain() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::optional<std::string> read_whole(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto content = read_to_end(fd.get());
  if (!content) return std::nullopt;
  return std::move(*content);
}

std::optional<std::string> optional_text(const nlohmann::ordered_json& o, const char* key,
                                         bool& ok) {
  const auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("écriture: {}", os_error_text(errno)), errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::uint64_t> save_locked(const fs::path& folder, const Record& draft,
                                  const ProtectionScope& scope) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  // The folder holds sealed secrets: private when it is made here.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("création {}: {}", folder.string(), os_error_text(errno)), errno);
  }
  const auto newest = pick_newest_auth_slot(read_auth_slots(folder, scope).slots);
  Record record = draft;
  std::size_t target = 0;
  if (newest) {
    target = 1 - newest->slot;
    record.gen = newest->record.gen + 1;
  } else {
    record.gen = 1;
  }
  Plain plain{record_json(record)};
  auto blob = dpapi_protect(plain.bytes, scope);
  if (!blob) return std::unexpected(blob.error());
  const fs::path file = folder / kSlotFiles[target];
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(fmt::format("ouverture {}: {}", file.string(), os_error_text(errno)), errno);
  (void)::fchmod(fd.get(), 0600);
  if (auto w = write_all(fd.get(), *blob); !w) return std::unexpected(w.error());
  if (::fsync(fd.get()) != 0) return fail(fmt::format("fsync: {}", os_error_text(errno)), errno);
  return record.gen;
}

}  // namespace

std::string record_json(const Record& r) {
  nlohmann::ordered_json o;
  o["v"] = r.v;
  o["gen"] = r.gen;
  o["savedAt"] = r.saved_at;
  o["accessToken"] = r.access_token ? nlohmann::ordered_json(*r.access_token) : nullptr;
  o["refreshToken"] = r.refresh_token ? nlohmann::ordered_json(*r.refresh_token) : nullptr;
  return o.dump();
}

std::optional<Record> parse_auth_record(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& o = *parsed;
  Record r;
  const auto v = o.find("v");
  if (v == o.end() || !v->is_number_unsigned() ||
      v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  r.v = static_cast<std::uint32_t>(v->get<std::uint64_t>());
  const auto gen = o.find("gen");
  if (gen == o.end() || !gen->is_number_unsigned()) return std::nullopt;
  r.gen = gen->get<std::uint64_t>();
  if (const auto saved = o.find("savedAt"); saved != o.end()) {
    if (!saved->is_number_unsigned()) return std::nullopt;
    r.saved_at = saved->get<std::uint64_t>();
  }
  bool ok = true;
  r.access_token = optional_text(o, "accessToken", ok);
  r.refresh_token = optional_text(o, "refreshToken", ok);
  if (!ok) return std::nullopt;
  return r;
}

SlotsRead read_auth_slots(const fs::path& folder, const ProtectionScope& scope) {
  SlotsRead out;
  for (std::size_t i = 0; i < kSlotFiles.size(); ++i) {
    const auto blob = read_whole(folder / kSlotFiles[i]);
    if (!blob) continue;
    ++out.files_read;
    auto plain = dpapi_unprotect(*blob, scope);
    if (!plain) continue;
    Plain wiped{std::move(*plain)};
    out.slots[i] = parse_auth_record(wiped.bytes);
  }
  return out;
}

std::optional<Newest> pick_newest_auth_slot(const Slots& slots) {
  if (slots[0] && slots[1]) {
    return slots[0]->gen > slots[1]->gen ? Newest{0, *slots[0]} : Newest{1, *slots[1]};
  }
  if (slots[1]) return Newest{1, *slots[1]};
  if (slots[0]) return Newest{0, *slots[0]};
  return std::nullopt;
}

StoredSession load_auth_session(const fs::path& folder, const ProtectionScope& scope) {
  const SlotsRead read = read_auth_slots(folder, scope);
  const auto newest = pick_newest_auth_slot(read.slots);
  if (!newest) return {read.files_read > 0 ? "unreadable" : "absent", {}, {}, {}, {}};
  const Record& r = newest->record;
  if (!r.access_token || !r.refresh_token) return {"cleared", {}, {}, r.gen, r.saved_at};
  return {"tokens", r.access_token, r.refresh_token, r.gen, r.saved_at};
}

jsonio::Json stored_session_json(const StoredSession& s) {
  jsonio::Json o = jsonio::Json::object();
  o["state"] = s.state;
  o["accessToken"] = s.access_token ? jsonio::Json(*s.access_token) : jsonio::Json(nullptr);
  o["refreshToken"] = s.refresh_token ? jsonio::Json(*s.refresh_token) : jsonio::Json(nullptr);
  o["gen"] = s.gen ? jsonio::Json(*s.gen) : jsonio::Json(nullptr);
  o["savedAt"] = s.saved_at ? jsonio::Json(*s.saved_at) : jsonio::Json(nullptr);
  return o;
}

std::string summarize_jwt_claims(std::string_view token) {
  std::string_view payload;
  if (const auto first = token.find('.'); first != std::string_view::npos) {
    payload = token.substr(first + 1);
    if (const auto second = payload.find('.'); second != std::string_view::npos) {
      payload = payload.substr(0, second);
    }
  }
  while (payload.ends_with('=')) payload.remove_suffix(1);
  auto bytes = base64_decode_strict(payload, Base64Form::UrlSafe);
  if (!bytes) return "illisible";
  auto claims = parse_json_strict(*bytes);
  if (!claims) return "illisible";
  std::string id = "?";
  std::string iat = "?";
  if (claims->is_object()) {
    if (const auto jti = claims->find("jti"); jti != claims->end() && jti->is_string()) {
      std::u32string chars = decode_utf8_lossy(jti->get<std::string>());
      if (chars.size() > 8) chars.resize(8);
      id = encode_utf8(chars);
    }
    if (const auto at = claims->find("iat"); at != claims->end()) {
      if (at->is_number_integer() && !at->is_number_unsigned()) {
        iat = std::to_string(at->get<std::int64_t>());
      } else if (at->is_number_unsigned() &&
                 at->get<std::uint64_t>() <=
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        iat = std::to_string(at->get<std::uint64_t>());
      }
    }
  }
  return fmt::format("sid={} iat={}", id, iat);
}

std::vector<std::string> match_storage_repair_keyword(std::string_view log_text) {
  static constexpr std::string_view kKeywords[] = {"corrupt", "repair", "dropping",
                                                   "error",   "lost",   "missing"};
  std::vector<std::string> out;
  while (!log_text.empty()) {
    const auto end = log_text.find('\n');
    std::string_view line = log_text.substr(0, end);
    log_text = end == std::string_view::npos ? std::string_view{} : log_text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string lower = ascii_lower(line);
    bool matched = false;
    for (auto k : kKeywords) matched = matched || lower.find(k) != std::string::npos;
    if (!matched) continue;
    std::u32string chars = decode_utf8_lossy(line);
    if (chars.size() > 200) chars.resize(200);
    out.push_back(encode_utf8(chars));
  }
  return out;
}

Result<std::uint64_t> save_auth_session(const fs::path& folder,
                                        const std::optional<std::string>& access_token,
                                        const std::optional<std::string>& refresh_token,
                                        std::string_view reason, std::uint64_t now_s,
                                        const ProtectionScope& scope) {
  const std::optional<std::string> summary =
      refresh_token ? std::optional(summarize_jwt_claims(*refresh_token)) : std::nullopt;
  Record draft;
  draft.saved_at = now_s;
  if (access_token && refresh_token) {
    draft.access_token = access_token;
    draft.refresh_token = refresh_token;
  }
  Result<std::uint64_t> saved = fail("");
  {
    std::lock_guard lock(g_writer);
    saved = save_locked(folder, draft, scope);
  }
  if (!saved) {
    hostlog::warn(kLog, "[auth] écriture durable ÉCHOUÉE ({}) : {}", reason, saved.error().text);
    return saved;
  }
  if (summary) {
    hostlog::info(kLog, "[auth] écrit ({}) : gen={} {}", reason, *saved, *summary);
  } else {
    hostlog::info(kLog, "[auth] session fermée localement ({}) : gen={}", reason, *saved);
  }
  return saved;
}

void diagnose_web_storage(const fs::path& data_home, std::uint64_t now_s) {
  // The identifier is the same in every edition of the program.
  const fs::path db = data_home / "com.quorvant.tessalinepro" / "EBWebView" / "Default" /
                      "Local Storage" / "leveldb";
  std::error_code ec;
  if (!fs::is_directory(db, ec)) {
    hostlog::info(kLog, "[auth] base Local Storage WebView2 absente ({})", db.string());
    return;
  }
  std::string age = "?";
  struct stat st {};
  if (::stat((db / "CURRENT").c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0 &&
      static_cast<std::uint64_t>(st.st_mtim.tv_sec) <= now_s) {
    age = fmt::format("{} s", now_s - static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  }
  std::vector<std::string> alerts;
  for (const char* name : {"LOG", "LOG.old"}) {
    const auto text = read_whole(db / name);
    if (!text || !is_valid_utf8(*text)) continue;
    for (auto& line : match_storage_repair_keyword(*text)) {
      alerts.push_back(fmt::format("{}: {}", name, line));
    }
  }
  hostlog::info(kLog,
                "[auth] base Local Storage WebView2 : CURRENT modifié il y a {}, {} ligne(s) "
                "d'alerte LevelDB",
                age, alerts.size());
  for (std::size_t i = 0; i < alerts.size() && i < kMaxAlertLinesLogged; ++i) {
    hostlog::warn(kLog, "[auth] LevelDB {}", alerts[i]);
  }
}

void auth_store_save(framework::Invocation inv) {
  command::Args args(inv);
  auto access_token = args.optional<std::string>("accessToken");
  if (!access_token) return;
  auto refresh_token = args.optional<std::string>("refreshToken");
  if (!refresh_token) return;
  auto reason = args.required<std::string>("reason");
  if (!reason) return;
  command::reply(inv, save_auth_session(get_user_data_dir(), *access_token, *refresh_token, *reason,
                                        now_ms() / 1000, current_user_protection()));
}

void auth_store_load(framework::Invocation inv) {
  bool first = false;
  {
    std::lock_guard lock(g_diagnosis_mu);
    first = !std::exchange(g_diagnosis_done, true);
  }
  if (first) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/') {
      diagnose_web_storage(xdg, now_ms() / 1000);
    } else if (home != nullptr && home[0] == '/') {
      diagnose_web_storage(fs::path(home) / ".local" / "share", now_ms() / 1000);
    }
  }
  const StoredSession s = load_auth_session(get_user_data_dir());
  if (s.state == "tokens") {
    hostlog::info(kLog, "[auth] relu au démarrage : gen={} {}", *s.gen,
                  summarize_jwt_claims(*s.refresh_token));
  } else {
    hostlog::info(kLog, "[auth] relu au démarrage : état={} gen={}", s.state,
                  s.gen ? fmt::format("Some({})", *s.gen) : std::string("None"));
  }
  command::reply_json(inv, stored_session_json(s));
}

}  // namespace supervisor
