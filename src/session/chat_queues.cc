#include "session/chat_queues.h"

namespace session {

void ChatQueues::relay_in(std::string from, std::string text) {
  const std::uint64_t seq = next_seq_.fetch_add(1);
  std::lock_guard lock(pending_mu_);
  pending_.append(ChatMessage{seq, std::move(from), std::move(text)});
}

std::vector<ChatMessage> ChatQueues::drain_pending() {
  std::lock_guard lock(pending_mu_);
  return pending_.drain();
}

void ChatQueues::send(std::string text) {
  std::lock_guard lock(outbox_mu_);
  outbox_.append(std::move(text));
}

std::vector<std::string> ChatQueues::drain_outbox() {
  std::lock_guard lock(outbox_mu_);
  return outbox_.drain();
}

}  // namespace session
