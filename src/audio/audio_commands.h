// The eleven system-sound capture commands over the LoopbackCapture state (loopback_capture.h).
// init_audio waits on the sound server (up to 3 s for process loopback, then the endpoint) and
// runs on the asynchronous runtime; the others run on the thread that delivers page calls.
#pragma once

#include "framework/invocation.h"

namespace audio {

void init_audio(framework::Invocation inv);
void start_audio_capture(framework::Invocation inv);
void pause_audio_capture(framework::Invocation inv);
void resume_audio_capture(framework::Invocation inv);
void stop_audio_capture(framework::Invocation inv);
void get_audio_state(framework::Invocation inv);
void capture_audio_frame(framework::Invocation inv);
void get_audio_stats(framework::Invocation inv);
void reset_audio_stats(framework::Invocation inv);
void get_audio_config(framework::Invocation inv);
void list_audio_devices(framework::Invocation inv);

}  // namespace audio
