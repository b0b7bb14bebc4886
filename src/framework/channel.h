// A channel object: a page hands one to a command as an argument, and the native side sends it
// ordered messages (JSON, or raw bytes received as an ArrayBuffer) for as long as the page that
// made it is alive. Once that page is gone (window destroyed, page reloaded or navigated), every
// send fails.
//
// Thread: send() from any thread; messages reach the page in the order of the sends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/invocation.h"
#include "platform/result.h"

namespace framework {

// Where a backend delivers channel messages. `page` is the document generation of the window
// when the channel was handed over; `index` counts the channel's messages from 0.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual Result<void> deliver(const std::string& window_label, std::uint64_t page,
                               std::uint32_t channel_id, std::uint64_t index, Reply message) = 0;
};

// How a page writes a channel inside its arguments: this prefix and the channel's number.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The error text of a send to a page that is gone.
inline constexpr std::string_view kChannelClosed = "channel closed: the page is gone";

class Channel {
 public:
  Channel(std::shared_ptr<ChannelSink> sink, std::string window_label, std::uint64_t page,
          std::uint32_t id);

  std::uint32_t id() const { return state_->id; }
  const std::string& window_label() const { return state_->window_label; }

  Result<void> send(Reply message) const;

 private:
  struct State {
    std::shared_ptr<ChannelSink> sink;
    std::string window_label;
    std::uint64_t page = 0;
    std::uint32_t id = 0;
    std::mutex mutex;  // keeps the index order equal to the delivery order
    std::uint64_t next_index = 0;
    bool closed = false;
  };
  std::shared_ptr<State> state_;  // copies of a channel share it
};

// Reads a channel number out of an argument value ("__CHANNEL__:7"); the error text follows the
// JSON reader's form ("invalid value: ..., expected a channel").
Result<std::uint32_t> parse_channel_argument(const Json& value);

}  // namespace framework
