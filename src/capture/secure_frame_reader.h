// The reader of the secure-desktop frames that the supervisor streams on its pipe
// `TessalineProSecure` while a secure desktop shows. Each frame is a 16-byte header (the magic
// "TLPS", width, height and payload length, little-endian u32 each) and the payload of BGRA
// pixels; frames follow each other without separators. The newest goes into the slot.
//
// The server is checked as every supervisor client checks it (pipe folder and peer uid); a
// connection waits for the next header without a time limit, since frames come only while a
// secure desktop shows.
//
// Thread: its own ("secure-frames"), for the life of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "capture/monotonic_clock.h"
#include "capture/secure_frame_slot.h"
#include "platform/clock.h"
#include "supervisor_pipe/pipe_stream.h"

namespace capture {

struct SecureFrameReaderOptions {
  // The largest payload accepted (140 MiB); a length of 0 or above ends the connection.
  std::uint32_t max_payload = 146'800'640;
  // The wait before the next attempt when the pipe cannot be opened.
  std::chrono::milliseconds retry_wait{1000};
  // The pause after a connection ended.
  std::chrono::milliseconds reconnect_pause{500};
};

class SecureFrameReader {
 public:
  // Everything passed in must outlive the reader. `clock` makes the waits, `monotonic` stamps
  // the frames.
  SecureFrameReader(supervisor_pipe::PipeConnector& connector, SecureFrameSink& sink, Clock& clock,
                    MonotonicClock& monotonic, SecureFrameReaderOptions options = {});

  // One round: open the pipe (or wait before the next attempt), read frames until the first
  // failure, drop the held frame and pause.
  void run_once();
  // Rounds until `stop` is requested.
  void run(std::stop_token stop);

 private:
  // Reads frames into the sink until the stream ends or a header is refused.
  void read_frames(supervisor_pipe::PipeStream& stream);

  supervisor_pipe::PipeConnector& connector_;
  SecureFrameSink& sink_;
  Clock& clock_;
  MonotonicClock& monotonic_;
  SecureFrameReaderOptions options_;
};

// The thread body that the setup hook starts once: reads the supervisor's pipe (in the pipe
// folder of the environment) into `sink` (the screen capture's slot), forever.
void read_secure_frames(SecureFrameSink& sink);

}  // namespace capture
