#include "command/audit_state.h"

#include <algorithm>

#include "platform/clock.h"

namespace audit {

void AuditState::open_viewer(const std::string& viewer_id) {
  if (viewer_id.empty()) return;
  std::lock_guard lock(mu_);
  if (std::ranges::find(active_viewers_, viewer_id) != active_viewers_.end()) return;
  if (active_viewers_.size() >= kMaxActiveViewers) active_viewers_.erase(active_viewers_.begin());
  active_viewers_.push_back(viewer_id);
}

void AuditState::close_viewer(const std::string& viewer_id) {
  std::lock_guard lock(mu_);
  std::erase(active_viewers_, viewer_id);
}

std::vector<std::string> AuditState::active_viewers() const {
  std::lock_guard lock(mu_);
  return active_viewers_;
}

void AuditState::push(std::uint8_t kind, std::string text, std::uint64_t now_ms) {
  std::lock_guard lock(mu_);
  if (active_viewers_.empty()) return;
  if (hid_ring_.size() >= kMaxHidRingEntries) hid_ring_.pop_front();
  hid_ring_.push_back(HidAuditEntry{std::move(text), active_viewers_.back(), now_ms, kind});
}

std::vector<HidAuditBatch> AuditState::drain_batches() {
  std::deque<HidAuditEntry> ring;
  {
    std::lock_guard lock(mu_);
    ring.swap(hid_ring_);
  }
  std::vector<HidAuditBatch> batches;
  for (auto& entry : ring) {
    auto batch = std::ranges::find(batches, entry.viewer_id, &HidAuditBatch::viewer_id);
    if (batch == batches.end()) batch = batches.insert(batches.end(), {entry.viewer_id, {}});
    batch->entries.push_back(std::move(entry));
  }
  return batches;
}

std::size_t AuditState::ring_size() const {
  std::lock_guard lock(mu_);
  return hid_ring_.size();
}

AuditState& AUDIT_STATE() {
  static AuditState state;
  return state;
}

void push_hid_audit_entry(std::uint8_t kind, std::string text) {
  if (!HID_AUDIT_ENABLED.load()) return;
  AUDIT_STATE().push(kind, std::move(text), now_ms());
}

}  // namespace audit
