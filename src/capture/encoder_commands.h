// The H.264 encoder commands over the process's encoder (encoder_service.h). Synchronous
// (command thread): one call encodes one frame completely.
#pragma once

#include "framework/invocation.h"

namespace capture {

void init_encoder(framework::Invocation inv);
void encode_frame(framework::Invocation inv);
void start_encoder(framework::Invocation inv);
void stop_encoder(framework::Invocation inv);
void get_encoder_config(framework::Invocation inv);
void get_encoder_stats(framework::Invocation inv);
void get_available_hardware_encoders(framework::Invocation inv);

}  // namespace capture
