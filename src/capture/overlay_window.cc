#include "capture/overlay_window.h"

namespace capture {

struct OverlaySender::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::variant<OverlayHandle, std::string>> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

OverlaySender::~OverlaySender() {
  if (!shared_) return;
  std::lock_guard lock(shared_->mu);
  shared_->sender_gone = true;
  shared_->cv.notify_all();
}

bool OverlaySender::send(std::variant<OverlayHandle, std::string> value) {
  std::lock_guard lock(shared_->mu);
  if (shared_->receiver_gone || shared_->value) return false;
  shared_->value = std::move(value);
  shared_->cv.notify_all();
  return true;
}

bool OverlaySender::send_window(OverlayHandle window) { return send(std::move(window)); }

void OverlaySender::send_error(std::string text) { (void)send(std::move(text)); }

namespace {

std::string timeout_text(OverlayKind kind) {
  switch (kind) {
    case OverlayKind::BlackScreen: return "création de l'overlay : délai dépassé";
    case OverlayKind::Watermark: return "création de l'overlay filigrane : délai dépassé";
    case OverlayKind::Annotations: return "création de l'overlay d'annotations : délai dépassé";
  }
  return {};
}

std::string spawn_prefix(OverlayKind kind) {
  return kind == OverlayKind::Watermark ? "spawn overlay filigrane: " : "spawn overlay: ";
}

}  // namespace

Result<void> start_overlay(OverlaySlot& slot, OverlayKind kind, const OverlaySpawner& spawner,
                           std::chrono::milliseconds wait) {
  auto shared = std::make_shared<OverlaySender::Shared>();
  if (auto spawned = spawner(kind, OverlaySender(shared)); !spawned) {
    return fail(spawn_prefix(kind) + spawned.error().text);
  }
  std::unique_lock lock(shared->mu);
  shared->cv.wait_for(lock, wait, [&] { return shared->value || shared->sender_gone; });
  // From here a window sent late finds nobody waiting and is destroyed by its thread.
  shared->receiver_gone = true;
  if (!shared->value) return fail(timeout_text(kind));
  if (auto* text = std::get_if<std::string>(&*shared->value)) return fail(std::move(*text));
  slot.window = std::get<OverlayHandle>(std::move(*shared->value));
  return {};
}

void release_overlay_slot(OverlaySlot& slot, const OverlayWindow* own) {
  std::lock_guard lock(slot.mu);
  if (slot.window.get() == own) slot.window.reset();
}

}  // namespace capture
