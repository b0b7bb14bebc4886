// In-memory pipes for unit tests. `FakePipeStream` serves a scripted reply in chunks, records
// what was written and keeps count of the reply bytes read, so a test can tell that a body was
// never touched. `FakePipeConnector` answers connects from a script and records each attempt and
// each wait.
// Thread: one at a time.
#pragma once

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "supervisor_pipe/pipe_stream.h"

namespace supervisor_pipe {

class FakePipeStream final : public PipeStream {
 public:
  struct State {
    std::string reply;           // bytes the server sends, then the end of the stream
    std::size_t chunk = 3;       // at most this many bytes per read, to exercise partial reads
    int read_error = 0;          // when set, reads fail with it once the reply is used up
    int write_error = 0;         // when set, every write fails with it
    bool write_nothing = false;  // every write reports 0 bytes
    std::size_t consumed = 0;    // reply bytes read so far
    std::string written;
  };

  explicit FakePipeStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

  Result<std::size_t> read_some(char* buf, std::size_t size) override {
    State& s = *state_;
    const std::size_t left = s.reply.size() - s.consumed;
    if (left == 0 && s.read_error != 0) return fail(os_error_text(s.read_error), s.read_error);
    const std::size_t n = std::min({size, left, s.chunk});
    std::copy_n(s.reply.data() + s.consumed, n, buf);
    s.consumed += n;
    return n;
  }

  Result<std::size_t> write_some(std::string_view bytes) override {
    State& s = *state_;
    if (s.write_error != 0) return fail(os_error_text(s.write_error), s.write_error);
    if (s.write_nothing) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(bytes.size(), 5);
    s.written.append(bytes.substr(0, n));
    return n;
  }

 private:
  std::shared_ptr<State> state_;
};

class FakePipeConnector final : public PipeConnector {
 public:
  // One scripted outcome per connect: an errno, or 0 for a stream over `stream`.
  std::deque<int> outcomes;
  std::shared_ptr<FakePipeStream::State> stream = std::make_shared<FakePipeStream::State>();
  // When not empty, each successful connect takes the next of these instead of `stream`, so a
  // test can tell its connections apart.
  std::deque<std::shared_ptr<FakePipeStream::State>> streams;
  std::vector<std::shared_ptr<FakePipeStream::State>> used_streams;
  std::vector<std::string> connects;
  std::vector<std::chrono::milliseconds> io_limits;
  std::vector<std::chrono::milliseconds> waits;

  Result<std::unique_ptr<PipeStream>> connect(std::string_view name,
                                              std::chrono::milliseconds io_limit) override {
    connects.emplace_back(name);
    io_limits.push_back(io_limit);
    const int outcome = outcomes.empty() ? ENOENT : outcomes.front();
    if (!outcomes.empty()) outcomes.pop_front();
    if (outcome != 0) return fail(os_error_text(outcome), outcome);
    auto state = stream;
    if (!streams.empty()) {
      state = streams.front();
      streams.pop_front();
    }
    used_streams.push_back(state);
    return std::make_unique<FakePipeStream>(state);
  }

  void wait_for_pipe(std::string_view, std::chrono::milliseconds timeout) override {
    waits.push_back(timeout);
  }
};

}  // namespace supervisor_pipe
