#include "framework/channel.h"

#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace framework {

struct ChannelState {
  std::shared_ptr<ChannelSink> sink;
  std::string window_label;
  std::uint64_t page = 0;
  std::uint32_t id = 0;
  std::mutex order;  // keeps the index order equal to the delivery order
  std::uint64_t next_index = 0;

  // Flow and life, apart from `order`: a sink may report a message taken while `order` is held.
  std::mutex flow;
  std::condition_variable room;
  std::int64_t waiting_bytes = 0;  // queued and not yet taken
  bool closed = false;
  std::function<void()> gone;

  void close() {
    std::function<void()> notice;
    {
      std::lock_guard lock(flow);
      if (closed) return;
      closed = true;
      notice = std::move(gone);
      gone = nullptr;
    }
    room.notify_all();
    if (notice) notice();
  }
};

std::uint32_t Channel::id() const {
  return state_->id;
}

const std::string& Channel::window_label() const {
  return state_->window_label;
}

Result<void> Channel::send(Reply message) const {
  ChannelState& s = *state_;
  {
    std::unique_lock lock(s.flow);
    if (s.sink->may_wait()) {
      s.room.wait(lock, [&s] {
        return s.closed || s.waiting_bytes <= static_cast<std::int64_t>(kChannelBacklogBytes);
      });
    }
    if (s.closed) return fail(std::string(kChannelClosed));
  }
  // The sink may report the message taken before it answers its size: whichever of the two
  // comes second settles the count, under `flow`.
  struct Pending {
    std::optional<std::size_t> size;
    bool taken = false;
  };
  auto pending = std::make_shared<Pending>();
  std::weak_ptr<ChannelState> weak = state_;
  auto on_taken = [weak, pending] {
    auto state = weak.lock();
    if (!state) return;
    {
      std::lock_guard flow(state->flow);
      pending->taken = true;
      if (pending->size) state->waiting_bytes -= static_cast<std::int64_t>(*pending->size);
    }
    state->room.notify_all();
  };
  Result<std::size_t> queued = fail("");
  {
    std::lock_guard lock(s.order);
    queued = s.sink->deliver(s.window_label, s.page, s.id, s.next_index, std::move(message),
                             std::move(on_taken));
    if (queued) ++s.next_index;
  }
  if (!queued) {
    s.close();
    return std::unexpected(queued.error());
  }
  std::lock_guard flow(s.flow);
  pending->size = *queued;
  if (!pending->taken) s.waiting_bytes += static_cast<std::int64_t>(*queued);
  return {};
}

void Channel::on_page_gone(std::function<void()> gone) const {
  {
    std::lock_guard lock(state_->flow);
    if (!state_->closed) {
      state_->gone = std::move(gone);
      return;
    }
  }
  if (gone) gone();
}

Channel PageChannels::make(std::shared_ptr<ChannelSink> sink, std::string window_label,
                           std::uint64_t page, std::uint32_t id) {
  auto state = std::make_shared<ChannelState>();
  state->sink = std::move(sink);
  state->window_label = std::move(window_label);
  state->page = page;
  state->id = id;
  std::lock_guard lock(mutex_);
  // Channels that nobody holds any more are forgotten as new ones come.
  std::erase_if(live_, [](const auto& entry) { return entry.second.expired(); });
  live_.emplace(state->window_label, state);
  return Channel(std::move(state));
}

void PageChannels::page_changed(const std::string& window_label, std::uint64_t current) {
  std::vector<std::shared_ptr<ChannelState>> gone;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = live_.equal_range(window_label);
    for (auto it = first; it != last;) {
      auto state = it->second.lock();
      if (state && state->page == current) {
        ++it;
        continue;
      }
      if (state) gone.push_back(std::move(state));
      it = live_.erase(it);
    }
  }
  for (const auto& state : gone) state->close();
}

void PageChannels::close_all() {
  std::vector<std::shared_ptr<ChannelState>> gone;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, weak] : live_) {
      if (auto state = weak.lock()) gone.push_back(std::move(state));
    }
    live_.clear();
  }
  for (const auto& state : gone) state->close();
}

Result<std::uint32_t> parse_channel_argument(const Json& value) {
  auto refuse = [&value] {
    // The value is the page's own: text that is not UTF-8 is shown with replacement characters.
    return fail("invalid value: " + value.dump(-1, ' ', false, Json::error_handler_t::replace) +
                ", expected a channel");
  };
  if (!value.is_string()) return refuse();
  const auto& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return refuse();
  const char* first = text.data() + kChannelPrefix.size();
  const char* last = text.data() + text.size();
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(first, last, id);
  if (ec != std::errc() || end != last || first == last) return refuse();
  return id;
}

}  // namespace framework
