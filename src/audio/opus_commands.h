// The six Opus encoder commands over the OpusEncoderSlot state (opus_encoder.h). Synchronous:
// they run on the thread that delivers page calls.
#pragma once

#include "framework/invocation.h"

namespace audio {

void init_opus_encoder(framework::Invocation inv);
void encode_audio_frame(framework::Invocation inv);
void get_opus_encoder_stats(framework::Invocation inv);
void get_opus_encoder_config(framework::Invocation inv);
void reset_opus_encoder_stats(framework::Invocation inv);
void stop_opus_encoder(framework::Invocation inv);

}  // namespace audio
