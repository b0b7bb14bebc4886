#include "audio/opus_commands.h"

#include <vector>

#include "audio/opus_encoder.h"
#include "command/args.h"
#include "command/reply.h"

namespace audio {

void init_opus_encoder(framework::Invocation inv) {
  command::Args args(inv);
  auto* slot = args.state<OpusEncoderSlot>();
  if (!slot) return;
  auto config = args.optional<OpusEncoderConfig>("config");
  if (!config) return;
  command::reply(inv, slot->init(config->value_or(OpusEncoderConfig{})));
}

void encode_audio_frame(framework::Invocation inv) {
  command::Args args(inv);
  auto* slot = args.state<OpusEncoderSlot>();
  if (!slot) return;
  auto pcm = args.required<std::vector<std::int16_t>>("pcmData");
  if (!pcm) return;
  command::reply(inv, slot->encode(*pcm));
}

void get_opus_encoder_stats(framework::Invocation inv) {
  command::Args args(inv);
  auto* slot = args.state<OpusEncoderSlot>();
  if (!slot) return;
  command::reply(inv, slot->stats());
}

void get_opus_encoder_config(framework::Invocation inv) {
  command::Args args(inv);
  auto* slot = args.state<OpusEncoderSlot>();
  if (!slot) return;
  command::reply(inv, slot->config());
}

void reset_opus_encoder_stats(framework::Invocation inv) {
  command::Args args(inv);
  auto* slot = args.state<OpusEncoderSlot>();
  if (!slot) return;
  command::reply(inv, slot->reset_stats());
}

void stop_opus_encoder(framework::Invocation inv) {
  command::Args args(inv);
  auto* slot = args.state<OpusEncoderSlot>();
  if (!slot) return;
  slot->stop();
  command::reply(inv, nullptr);
}

}  // namespace audio
