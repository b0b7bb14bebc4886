// The state the session audit and the input audit share: the list of technicians whose session is
// open (newest last) and the ring of injected-input entries not yet sent to the supervisor, both
// behind one lock so that an entry is credited to a viewer who is active at that instant; and the
// input-audit switch, an atomic flag outside that lock.
//
// Start-up builds the process's state and manages it: the session-audit commands read it from
// their invocation; the input worker, the audit poll and the shell's exit path get a copy from
// start-up. Copies share one state, which lives as long as its last copy.
//
// Thread: any. The lock is held only for in-memory work, never across pipe input or output, and
// no other lock is taken while it is held. The input worker ("hid-injection") pushes; the audit
// poll ("hid-audit"), the session audit writers (the command's strand) and the shell's exit path
// drain (supervisor/hid_audit.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace audit {

inline constexpr std::size_t kMaxActiveViewers = 64;
inline constexpr std::size_t kMaxHidRingEntries = 4096;

struct HidAuditEntry {
  std::string text;
  std::string viewer_id;  // the newest active viewer when the entry was taken
  std::uint64_t timestamp_ms = 0;
  std::uint8_t kind = 0;  // 0 keyboard and text, 1 pointer
  bool operator==(const HidAuditEntry&) const = default;
};

// The entries of one viewer, in ring order.
struct HidAuditBatch {
  std::string viewer_id;
  std::vector<HidAuditEntry> entries;
  bool operator==(const HidAuditBatch&) const = default;
};

class AuditState {
 public:
  // A fresh state: no viewer, an empty ring, the input-audit switch off.
  AuditState();

  // A session opened: an empty id or one already listed changes nothing; a full list drops its
  // oldest id first.
  void open_viewer(const std::string& viewer_id);
  // A session closed: every copy of the id leaves; the others keep their order.
  void close_viewer(const std::string& viewer_id);
  std::vector<std::string> active_viewers() const;

  // Credits the entry to the newest active viewer; dropped when none is active. A full ring drops
  // its oldest entry first.
  void push(std::uint8_t kind, std::string text, std::uint64_t now_ms);
  // Empties the ring into one batch per viewer, in the order the viewers first appear.
  std::vector<HidAuditBatch> drain_batches();
  std::size_t ring_size() const;

  // The input-audit switch: set at start-up from the session-recording policy and refreshed by
  // the audit poll; the input worker builds no audit text while it is off.
  bool hid_audit_enabled() const;
  void set_hid_audit_enabled(bool on);
  // The input worker's entry point: nothing while the switch is off, else push with the wall
  // clock. Never blocks beyond the lock.
  void push_hid_entry(std::uint8_t kind, std::string text);

 private:
  struct Shared {
    mutable std::mutex mu;
    std::vector<std::string> active_viewers;
    std::deque<HidAuditEntry> hid_ring;
    std::atomic<bool> hid_audit_enabled{false};
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace audit
