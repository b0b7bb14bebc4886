// The durable token store: the account session of the person signed in on this host (access and
// refresh token), mirrored by the pages into two alternating slot files of the per-user data
// folder, each sealed for the current user (platform/protected_blob.h), so that an interrupted
// write never loses the previous copy. Reading it also tells the UI watchdog whether an account
// session is stored; the first read of a process writes a diagnosis of the browser's own
// local-storage database to the log.
//
// Thread: the command thread, and the UI watchdog's thread for `load_auth_session`. Saves are
// serialised by a writer lock; readers take none.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/protected_blob.h"
#include "platform/result.h"

namespace supervisor {

inline constexpr std::array<std::string_view, 2> kSlotFiles = {"session-a.bin", "session-b.bin"};

struct Record {
  std::uint32_t v = 1;
  std::uint64_t gen = 0;
  std::uint64_t saved_at = 0;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
};

// {"v","gen","savedAt","accessToken","refreshToken"}, compact, in that order.
std::string record_json(const Record& record);
// `v` and `gen` required, `savedAt` 0 and the tokens null when missing, other keys ignored; a key
// given twice, a value of the wrong type or anything after the object gives nothing.
std::optional<Record> parse_auth_record(std::string_view text);

using Slots = std::array<std::optional<Record>, 2>;
struct SlotsRead {
  Slots slots;
  int files_read = 0;  // slot files read from disk, valid or not
};
SlotsRead read_auth_slots(const std::filesystem::path& folder, const ProtectionScope& scope);

struct Newest {
  std::size_t slot = 0;
  Record record;
};
// The valid slot with the greater generation; slot 1 on a tie.
std::optional<Newest> pick_newest_auth_slot(const Slots& slots);

struct StoredSession {
  std::string state;  // "tokens", "cleared", "unreadable" or "absent"
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> gen;
  std::optional<std::uint64_t> saved_at;
};
StoredSession load_auth_session(const std::filesystem::path& folder,
                                const ProtectionScope& scope = current_user_protection());
jsonio::Json stored_session_json(const StoredSession& session);

// "sid=<jti, 8 characters> iat=<iat>" ("?" for a missing claim), or "illisible".
std::string summarize_jwt_claims(std::string_view token);

// The lines of a LevelDB log that speak of damage or repair, each cut to 200 characters.
std::vector<std::string> match_storage_repair_keyword(std::string_view log_text);

// The save: the record written to the slot that does not hold the newest one; the new
// generation, or the failure text (logged).
Result<std::uint64_t> save_auth_session(const std::filesystem::path& folder,
                                        const std::optional<std::string>& access_token,
                                        const std::optional<std::string>& refresh_token,
                                        std::string_view reason, std::uint64_t now_s,
                                        const ProtectionScope& scope);

// The browser's local-storage database under `data_home` (${XDG_DATA_HOME:-~/.local/share}),
// described in the log: its age and its LevelDB alert lines (the first 10 of them).
void diagnose_web_storage(const std::filesystem::path& data_home, std::uint64_t now_s);

// {accessToken?, refreshToken?, reason} → the generation written.
void auth_store_save(framework::Invocation inv);
// {} → StoredSession; never fails.
void auth_store_load(framework::Invocation inv);

}  // namespace supervisor
