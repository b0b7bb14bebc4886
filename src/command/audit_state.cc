#include "command/audit_state.h"

#include <algorithm>

#include "platform/clock.h"

namespace audit {

AuditState::AuditState() : shared_(std::make_shared<Shared>()) {}

void AuditState::open_viewer(const std::string& viewer_id) {
  if (viewer_id.empty()) return;
  Shared& s = *shared_;
  std::lock_guard lock(s.mu);
  if (std::ranges::find(s.active_viewers, viewer_id) != s.active_viewers.end()) return;
  if (s.active_viewers.size() >= kMaxActiveViewers)
    s.active_viewers.erase(s.active_viewers.begin());
  s.active_viewers.push_back(viewer_id);
}

void AuditState::close_viewer(const std::string& viewer_id) {
  std::lock_guard lock(shared_->mu);
  std::erase(shared_->active_viewers, viewer_id);
}

std::vector<std::string> AuditState::active_viewers() const {
  std::lock_guard lock(shared_->mu);
  return shared_->active_viewers;
}

void AuditState::push(std::uint8_t kind, std::string text, std::uint64_t now_ms) {
  Shared& s = *shared_;
  std::lock_guard lock(s.mu);
  if (s.active_viewers.empty()) return;
  if (s.hid_ring.size() >= kMaxHidRingEntries) s.hid_ring.pop_front();
  s.hid_ring.push_back(HidAuditEntry{std::move(text), s.active_viewers.back(), now_ms, kind});
}

std::vector<HidAuditBatch> AuditState::drain_batches() {
  std::deque<HidAuditEntry> ring;
  {
    std::lock_guard lock(shared_->mu);
    ring.swap(shared_->hid_ring);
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
  std::lock_guard lock(shared_->mu);
  return shared_->hid_ring.size();
}

bool AuditState::hid_audit_enabled() const {
  return shared_->hid_audit_enabled.load();
}

void AuditState::set_hid_audit_enabled(bool on) {
  shared_->hid_audit_enabled.store(on);
}

void AuditState::push_hid_entry(std::uint8_t kind, std::string text) {
  if (!hid_audit_enabled()) return;
  push(kind, std::move(text), now_ms());
}

}  // namespace audit
