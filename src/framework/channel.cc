#include "framework/channel.h"

#include <charconv>
#include <limits>

namespace framework {

Channel::Channel(std::shared_ptr<ChannelSink> sink, std::string window_label, std::uint64_t page,
                 std::uint32_t id)
    : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->window_label = std::move(window_label);
  state_->page = page;
  state_->id = id;
}

Result<void> Channel::send(Reply message) const {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return fail(std::string(kChannelClosed));
  auto delivered = state_->sink->deliver(state_->window_label, state_->page, state_->id,
                                         state_->next_index, std::move(message));
  if (!delivered) {
    state_->closed = true;
    return delivered;
  }
  ++state_->next_index;
  return {};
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
