// The native half of the session chat: technicians' messages wait in the pending queue until the
// chat page drains it; what the person types waits in the outbox until the host page drains it
// and sends it to every technician. Both keep their newest 100 entries. Nothing reaches disk.
// Start-up manages the process's queues; the chat commands read them from their invocation.
//
// Thread: any (the chat commands run on the command thread); each queue has its own lock, held
// only for the append or the take.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/json_codec.h"
#include "session/newest_list.h"

namespace session {

inline constexpr std::size_t kChatQueueLimit = 100;

struct ChatMessage {
  std::uint64_t seq = 0;
  std::string from;  // the technician's viewer id
  std::string text;
  bool operator==(const ChatMessage&) const = default;
};

class ChatQueues {
 public:
  ChatQueues() = default;
  // Only while registering, before any other thread can reach it; the locks are not moved.
  ChatQueues(ChatQueues&& other) noexcept
      : next_seq_(other.next_seq_.load()),
        pending_(std::move(other.pending_)),
        outbox_(std::move(other.outbox_)) {}

  // Takes the next sequence number (the first is 1, never reused) and queues the message.
  void relay_in(std::string from, std::string text);
  std::vector<ChatMessage> drain_pending();
  void send(std::string text);
  std::vector<std::string> drain_outbox();

 private:
  std::atomic<std::uint64_t> next_seq_{1};
  std::mutex pending_mu_;
  NewestList<ChatMessage> pending_{kChatQueueLimit};
  std::mutex outbox_mu_;
  NewestList<std::string> outbox_{kChatQueueLimit};
};

}  // namespace session

template <>
struct jsonio::Struct<session::ChatMessage> {
  using S = session::ChatMessage;
  static constexpr std::string_view kName = "ChatMessage";
  static constexpr auto kFields =
      std::tuple{field("seq", &S::seq), field("from", &S::from), field("text", &S::text)};
};
