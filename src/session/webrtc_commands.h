// The WebRTC state commands: bookkeeping of one connection as a page reports it (see
// webrtc_state.h). Synchronous (main thread).
#pragma once

#include "framework/invocation.h"

namespace session {

void init_webrtc(framework::Invocation inv);
void get_webrtc_config(framework::Invocation inv);
void update_turn_servers(framework::Invocation inv);
void set_webrtc_session(framework::Invocation inv);
void create_webrtc_offer(framework::Invocation inv);
void create_webrtc_answer(framework::Invocation inv);
void get_webrtc_connection_state(framework::Invocation inv);
void update_webrtc_connection_state(framework::Invocation inv);
void get_webrtc_ice_state(framework::Invocation inv);
void update_webrtc_ice_state(framework::Invocation inv);
void set_webrtc_data_channel_ready(framework::Invocation inv);
void is_webrtc_connected(framework::Invocation inv);
void is_webrtc_data_channel_ready(framework::Invocation inv);
void get_webrtc_stats(framework::Invocation inv);
void close_webrtc(framework::Invocation inv);

}  // namespace session
