#include "capture/encoder_commands.h"

#include "capture/encoder_service.h"
#include "command/args.h"
#include "command/reply.h"

namespace capture {
namespace {

EncoderService* encoder(command::Args& args) {
  return args.state<EncoderService>("encoder");
}

// Answers with what `f` gives from the managed encoder.
template <class F>
void reply_from_encoder(framework::Invocation& inv, F f) {
  command::Args args(inv);
  if (auto* service = encoder(args)) command::reply(inv, f(*service));
}

}  // namespace

void init_encoder(framework::Invocation inv) {
  command::Args args(inv);
  auto config = args.required<EncoderConfig>("config");
  if (!config) return;
  auto* service = encoder(args);
  if (service == nullptr) return;
  command::reply(inv, service->init(*config));
}

void encode_frame(framework::Invocation inv) {
  command::Args args(inv);
  auto frame = args.required<std::vector<std::uint8_t>>("frameData");
  if (!frame) return;
  auto timestamp = args.required<std::uint64_t>("timestamp");
  if (!timestamp) return;
  auto* service = encoder(args);
  if (service == nullptr) return;
  command::reply(inv, service->encode(*frame, *timestamp));
}

void start_encoder(framework::Invocation inv) {
  reply_from_encoder(inv, [](EncoderService& s) { return s.start(); });
}

void stop_encoder(framework::Invocation inv) {
  reply_from_encoder(inv, [](EncoderService& s) { return s.stop(); });
}

void get_encoder_config(framework::Invocation inv) {
  reply_from_encoder(inv, [](EncoderService& s) { return s.config(); });
}

void get_encoder_stats(framework::Invocation inv) {
  reply_from_encoder(inv, [](EncoderService& s) { return s.stats(); });
}

void get_available_hardware_encoders(framework::Invocation inv) {
  command::reply(inv, available_hardware_encoders());
}

}  // namespace capture
