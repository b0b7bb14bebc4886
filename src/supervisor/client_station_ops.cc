#include "supervisor/client_station_ops.h"

#include "command/args.h"
#include "command/reply.h"
#include "platform/panic.h"
#include "supervisor/client_station.h"
#include "supervisor/client_station_status.h"
#include "supervisor/prelogin_provision.h"
#include "supervisor_pipe/supervisor_link.h"

namespace supervisor {

nlohmann::json operation_request(std::string_view op) {
  return nlohmann::json{{"op", std::string(op)}};
}

std::optional<std::string> run_client_station_request(supervisor_pipe::PipeConnector& connector,
                                                      const nlohmann::json& request) {
  auto sent = supervisor::send_prelogin_config_request(connector, request.dump());
  if (sent) return std::nullopt;
  if (is_supervisor_code(sent.error().text)) return sent.error().text;
  return std::string(kServiceUnavailable);
}

namespace {

// The exchange waits on the supervisor without a time limit once connected (the commands are
// blocking ones). An exchange that ends abnormally answers "SERVICE_UNAVAILABLE".
void run_operation(framework::Invocation inv, const nlohmann::json& request, bool makes_station) {
  const auto* link = supervisor_pipe::supervisor_link(inv);
  if (link == nullptr) return;
  std::optional<std::string> code = std::string(kServiceUnavailable);
  (void)catch_panic([&] { code = run_client_station_request(*link->connector, request); });
  if (code) return command::reply_error(inv, std::move(*code));
  if (makes_station) raise_and_lock(inv.app());
  command::reply(inv, nullptr);
}

}  // namespace

void client_station_enroll(framework::Invocation inv) {
  command::Args args(inv);
  auto code = args.required<std::string>("code");
  if (!code) return;
  auto api_url = args.required<std::string>("apiUrl");
  if (!api_url) return;
  auto signaling_url = args.required<std::string>("signalingUrl");
  if (!signaling_url) return;
  nlohmann::json request = operation_request("client_station_enroll");
  request["code"] = std::move(*code);
  request["api_url"] = std::move(*api_url);
  request["signaling_url"] = std::move(*signaling_url);
  run_operation(std::move(inv), std::move(request), true);
}

void client_station_refresh(framework::Invocation inv) {
  run_operation(std::move(inv), operation_request("client_station_refresh"), false);
}

void client_station_clear(framework::Invocation inv) {
  run_operation(std::move(inv), operation_request("client_station_clear"), false);
}

void client_station_consume_code(framework::Invocation inv) {
  run_operation(std::move(inv), operation_request("client_station_consume_code"), true);
}

void client_station_dismiss_code_error(framework::Invocation inv) {
  run_operation(std::move(inv), operation_request("client_station_dismiss_code_error"), false);
}

}  // namespace supervisor
