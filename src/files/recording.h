// The session-recording commands of the pages: the viewer hands its screen recording over chunk by
// chunk (start_recording, append_recording_chunk, finish_recording, cancel_recording) into the one
// recording slot of the process, the file going to the recordings folder (<Videos>/Velmora);
// decrypt_recording turns a finished ".tlpv" back into a WebM file and shows it. The slot and the
// key ring are those of the managed RecordingService that start-up built.
//
// Thread: the four recording commands answer on the command thread, one at a time under the
// slot's mutex; decrypt_recording starts the file manager and runs on the asynchronous runtime.
#pragma once

#include <memory>

#include "files/recording_key_ring.h"
#include "files/recording_slot.h"
#include "framework/invocation.h"
#include "platform/clock.h"

namespace files {

// The process's recording slot (the policy of the machine data folder, the user's key ring, the
// recordings created at a free name as the saved files are) and the clock that it and the key ring
// read, which outlives it.
class RecordingService {
 public:
  explicit RecordingService(Clock& clock);

  RecordingSlot& slot() const { return *slot_; }
  // The user's key ring where the environment places it now.
  KeyRingContext key_ring() const { return current_key_ring(*clock_); }

 private:
  Clock* clock_;
  std::unique_ptr<RecordingSlot> slot_;
};

void start_recording(framework::Invocation inv);
void append_recording_chunk(framework::Invocation inv);
void finish_recording(framework::Invocation inv);
void cancel_recording(framework::Invocation inv);
void decrypt_recording(framework::Invocation inv);

}  // namespace files
