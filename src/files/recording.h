// The session-recording commands of the pages: the viewer hands its screen recording over chunk by
// chunk (start_recording, append_recording_chunk, finish_recording, cancel_recording) into the one
// recording slot of the process, the file going to the recordings folder (<Videos>/Velmora);
// decrypt_recording turns a finished ".tlpv" back into a WebM file and shows it.
//
// Thread: the four recording commands answer on the command thread, one at a time under the
// slot's mutex; decrypt_recording starts the file manager and runs on the asynchronous runtime.
#pragma once

#include "files/recording_slot.h"
#include "framework/invocation.h"

namespace files {

// The process-wide slot, made on first use: the policy of the machine data folder, the user's key
// ring, the recordings created at a free name as the saved files are.
RecordingSlot& recording_slot();

void start_recording(framework::Invocation inv);
void append_recording_chunk(framework::Invocation inv);
void finish_recording(framework::Invocation inv);
void cancel_recording(framework::Invocation inv);
void decrypt_recording(framework::Invocation inv);

}  // namespace files
