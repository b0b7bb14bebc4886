// The small state files the program reads back from disk, any of which another program or a
// damaged disk may have written: the session-token slots, the client station's identity, the
// user's folder list, the machine identifier cache, the relaunch counters and the names of
// partial downloads.
// Oracles: a token record that reads prints back to text that reads the same; a cached identifier
// is nine digits; a partial-download name made of a cleaned name, an id and a size reads back to
// those three.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/transfer_names.h"
#include "platform/user_dirs.h"
#include "shell/machine_id.h"
#include "shell/ui_watchdog.h"
#include "supervisor/auth_store.h"
#include "supervisor/client_station.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool same(const supervisor::Record& a, const supervisor::Record& b) {
  return a.v == b.v && a.gen == b.gen && a.saved_at == b.saved_at &&
         a.access_token == b.access_token && a.refresh_token == b.refresh_token;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto record = supervisor::parse_auth_record(text)) {
    const auto again = supervisor::parse_auth_record(supervisor::record_json(*record));
    check(again && same(*record, *again));
  }
  (void)supervisor::parse_client_station_identity(text);
  for (auto dir : {UserDir::Download, UserDir::Desktop, UserDir::Documents, UserDir::Pictures,
                   UserDir::Videos}) {
    (void)parse_user_dir(text, dir, "/home/u");
  }
  if (const auto id = shell::parse_machine_id_cache(text)) {
    check(id->size() == 9 && id->find_first_not_of("0123456789") == std::string::npos);
  }
  (void)ui_watchdog::parse_exit_counter(text);

  (void)files::parse_partial_name(text);
  if (size >= 8) {
    std::uint64_t total = 0;
    std::memcpy(&total, data, sizeof total);
    const std::string_view rest = text.substr(8);
    const auto bar = std::min(rest.find('|'), rest.size());
    const std::string name = files::sanitize_file_name(rest.substr(0, bar));
    const std::string id = files::sanitize_transfer_id(rest.substr(std::min(bar + 1, rest.size())));
    const auto parsed = files::parse_partial_name(files::partial_file_name(name, id, total));
    check(parsed && *parsed == (files::PartialName{name, id, total}));
  }
  return 0;
}
