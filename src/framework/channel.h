// A channel object: a page hands one to a command as an argument, and the native side sends it
// ordered messages (JSON, or raw bytes received as an ArrayBuffer) for as long as the page that
// made it is alive. Once that page is gone (window destroyed, page reloaded or navigated, browser
// ended), every send fails and the channel's page-gone notice runs.
//
// Sends have flow control: while more than kChannelBacklogBytes of a channel's messages wait for
// the page to take them, a send from a thread other than the one that delivers them waits, so a
// fast producer (a shell printing without end) blocks instead of filling memory. A waiting send
// fails as soon as the page is gone.
//
// Thread: send() and on_page_gone() from any thread; messages reach the page in the order of the
// sends. The backend runs page-gone notices on its main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/invocation.h"
#include "platform/result.h"

namespace framework {

// Bytes of a channel's messages that may wait for delivery before a send waits.
inline constexpr std::size_t kChannelBacklogBytes = 4u << 20;

// Where a backend delivers channel messages. `page` is the document generation of the window
// when the channel was handed over; `index` counts the channel's messages from 0.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // Queues the message and answers its size in bytes as queued. `taken` is called once, from
  // any thread (possibly before deliver returns), when the page has run the message or the
  // message was dropped; the sink never calls it when deliver fails.
  virtual Result<std::size_t> deliver(const std::string& window_label, std::uint64_t page,
                                      std::uint32_t channel_id, std::uint64_t index, Reply message,
                                      std::function<void()> taken) = 0;
  // False on the thread whose work hands the messages over, where waiting for them would
  // never end.
  virtual bool may_wait() const { return true; }
};

// How a page writes a channel inside its arguments: this prefix and the channel's number.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The error text of a send to a page that is gone.
inline constexpr std::string_view kChannelClosed = "channel closed: the page is gone";

struct ChannelState;

class Channel {
 public:
  std::uint32_t id() const;
  const std::string& window_label() const;

  Result<void> send(Reply message) const;

  // Runs `gone` once when the page of the channel goes (at once when it has gone already);
  // a later call replaces the notice, and an empty function removes it. The notice runs without
  // any lock of the channel held, so it may send or close.
  void on_page_gone(std::function<void()> gone) const;

 private:
  friend class PageChannels;
  explicit Channel(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<ChannelState> state_;  // copies of a channel share it
};

// A backend's live channels by window, so that the pages it loses close theirs.
//
// Thread: make() from any thread; page_changed() and close_all() on the backend's main thread.
class PageChannels {
 public:
  Channel make(std::shared_ptr<ChannelSink> sink, std::string window_label, std::uint64_t page,
               std::uint32_t id);
  // Closes the channels of `window_label` made for another page than `current` (0: every one).
  void page_changed(const std::string& window_label, std::uint64_t current);
  void close_all();

 private:
  std::mutex mutex_;
  std::multimap<std::string, std::weak_ptr<ChannelState>> live_;
};

// Reads a channel number out of an argument value ("__CHANNEL__:7"); the error text follows the
// JSON reader's form ("invalid value: ..., expected a channel").
Result<std::uint32_t> parse_channel_argument(const Json& value);

}  // namespace framework
