// The program's connection to the PulseAudio server (also PipeWire's pulse server): a threaded
// main loop whose thread is named "audio-pulse", one context, and record streams. The library's
// types stay in the .cc; failures carry the library's text and code ("Connection refused (pulse
// error 6)"), and every wait has a deadline, so a server that stops answering never blocks the
// caller beyond it (the failure is then "Timeout (pulse error 8)").
//
// Thread: the blocking calls (connect, queries, waits) from any thread but the loop's; the
// drain calls of a stream from any thread, each under the loop's lock (hold a Lock across several
// to make them one step); the asynchronous calls and the callbacks they take run on the loop's
// thread. The client owns the loop and must outlive its streams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/process_exclusion.h"
#include "platform/result.h"

namespace audio {

using Deadline = std::chrono::steady_clock::time_point;

inline constexpr int kPulseTimeout = 8;   // PA_ERR_TIMEOUT
inline constexpr int kPulseNoEntity = 5;  // PA_ERR_NOENTITY

// "<the library's text> (pulse error <code>)".
Error pulse_error(int code);

struct SinkInfo {
  std::uint32_t index = 0;
  std::string name;
  std::string monitor_source;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::string channel_map;  // as the library prints it ("front-left,front-right")
};

enum class SampleType { S16, F32 };  // little-endian

struct RecordFormat {
  std::string source;
  SampleType type = SampleType::S16;
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  std::string channel_map;  // empty for the library's default for the channel count
  // Records this sink input's sound alone (a per-input monitor of the sink's monitor source).
  std::optional<std::uint32_t> sink_input;
  // The server hands the sound over a fragment at a time, which is what the live sound waits
  // for. For a reader that comes late the stream keeps the newest `kept` of what arrived (the
  // most one capture reply carries): older sound is dropped as new sound comes, so the library's
  // buffer, asked at its largest, never fills and refuses the newest.
  std::chrono::milliseconds kept{1000};
  std::chrono::milliseconds fragment{10};
};

enum class SinkInputEvent { Added, Changed, Removed };

class PulseClient;

// One record stream, created corked: the server sends nothing until it is uncorked.
class PulseRecordStream {
 public:
  struct Chunk {
    const std::byte* data = nullptr;  // null for a hole
    std::size_t bytes = 0;            // 0: nothing to read
  };

  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  // Connects to the source and waits until the server has set it up.
  Result<void> connect(Deadline deadline);
  // Connects without waiting (from the loop's thread); a failure shows later in failure().
  Result<void> connect_async(bool corked);
  Result<void> set_corked(bool corked, Deadline deadline);

  // Still set up or being set up; false once the server ended it or it failed.
  bool alive() const;
  // While connecting: nothing yet (it may still fail or become ready).
  bool ready() const;
  // Why it ended, when it failed.
  std::optional<Error> failure() const;

  // What can be read now: 0 while the stream is still being set up.
  Result<std::size_t> readable_size();
  Result<Chunk> peek();
  Result<void> drop();

 private:
  friend class PulseClient;
  struct Impl;
  explicit PulseRecordStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class PulseClient {
 public:
  // Holds the loop's lock (recursive on other threads; on the loop's own thread, whose callbacks
  // run with it held already, it takes nothing).
  class Lock {
   public:
    explicit Lock(PulseClient& client);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    PulseClient& client_;
    bool locked_;
  };

  // Starts the loop and connects to the default server (never starting one).
  static Result<std::unique_ptr<PulseClient>> connect(const std::string& client_name,
                                                      Deadline deadline);
  ~PulseClient();
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  // The connection still stands; its failure otherwise.
  Result<void> check_alive();

  // The default sink's name; "No such entity" when there is none.
  Result<std::string> default_sink(Deadline deadline);
  Result<SinkInfo> sink(const std::string& name, Deadline deadline);
  // Whether the library takes this sample format and channel map.
  static Result<void> check_format(const RecordFormat& wanted);
  Result<std::unique_ptr<PulseRecordStream>> create_record(const std::string& stream_name,
                                                           const RecordFormat& wanted);

  // Sink-input events are delivered to `on_event` on the loop's thread from now on, until
  // unwatch(); then the listing is taken and handed to `on_listing`, on the loop's thread, after
  // every event sent before it. Waits until `on_listing` has run.
  Result<void> watch_sink_inputs(std::function<void(SinkInputEvent, std::uint32_t)> on_event,
                                 std::function<void(std::vector<SinkInput>)> on_listing,
                                 Deadline deadline);
  // Asks for one sink input (from the loop's thread); `done` gets nothing when it is gone.
  void query_sink_input(std::uint32_t index, std::function<void(std::optional<SinkInput>)> done);
  // Stops the events and drops unanswered queries with their callbacks.
  void unwatch();

  // Waits on the loop until `done` holds, with the lock held (see Lock).
  Result<void> wait_until(const std::function<bool()>& done, Deadline deadline);

 private:
  struct Impl;
  explicit PulseClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace audio
