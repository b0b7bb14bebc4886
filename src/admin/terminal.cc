#include "admin/terminal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "admin/terminal_log.h"
#include "command/args.h"
#include "command/reply.h"
#include "platform/base64.h"
#include "command/jit_grant.h"

namespace admin {

std::uint16_t clamp_terminal_size(std::uint16_t value) {
  return std::clamp<std::uint16_t>(value, 1, 1000);
}

Result<void> open_terminal(const command::JitGrantTable& grant, TerminalRegistry& registry,
                           TerminalRegistry::OpenRequest request) {
  if (auto refused = grant.refusal("ouverture de terminal suspendue")) {
    append_terminal_log_line(fmt::format("deny-jit open id={} viewer={}",
                                         sanitize_log_field(request.id),
                                         sanitize_log_field(request.viewer_id)));
    return fail(std::move(*refused));
  }
  request.cols = clamp_terminal_size(request.cols);
  request.rows = clamp_terminal_size(request.rows);
  return registry.open(std::move(request));
}

Result<void> write_terminal(const command::JitGrantTable& grant, TerminalRegistry& registry,
                            const std::string& id, std::string_view data_b64) {
  if (auto refused = grant.refusal("écriture terminal suspendue")) {
    return fail(std::move(*refused));
  }
  auto bytes = base64_decode_strict(data_b64);
  if (!bytes) return fail("Entrée invalide.");
  return registry.write(id, *bytes);
}

std::string term_write_stall_text() {
  return "Écriture : " + os_error_text(EAGAIN);
}

void term_open(framework::Invocation inv) {
  command::Args args(inv);
  auto id = args.required<std::string>("id");
  if (!id) return;
  auto viewer_id = args.required<std::string>("viewerId");
  if (!viewer_id) return;
  auto cols = args.required<std::uint16_t>("cols");
  if (!cols) return;
  auto rows = args.required<std::uint16_t>("rows");
  if (!rows) return;
  auto events = args.channel("onEvent");
  if (!events) return;
  auto* terminals = args.state<TerminalService>("terminals");
  if (terminals == nullptr) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  command::reply(inv, open_terminal(*grant, terminals->registry(),
                                    {std::move(*id), std::move(*viewer_id), *cols, *rows,
                                     std::move(*events)}));
}

void term_write(framework::Invocation inv) {
  command::Args args(inv);
  auto id = args.required<std::string>("id");
  if (!id) return;
  auto data = args.required<std::string>("dataB64");
  if (!data) return;
  auto* terminals = args.state<TerminalService>("terminals");
  if (terminals == nullptr) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  command::reply(inv, write_terminal(*grant, terminals->registry(), *id, *data));
}

void term_resize(framework::Invocation inv) {
  command::Args args(inv);
  auto id = args.required<std::string>("id");
  if (!id) return;
  auto cols = args.required<std::uint16_t>("cols");
  if (!cols) return;
  auto rows = args.required<std::uint16_t>("rows");
  if (!rows) return;
  auto* terminals = args.state<TerminalService>("terminals");
  if (terminals == nullptr) return;
  command::reply(inv, terminals->registry().resize(*id, clamp_terminal_size(*cols),
                                                   clamp_terminal_size(*rows)));
}

void term_close(framework::Invocation inv) {
  command::Args args(inv);
  auto id = args.required<std::string>("id");
  if (!id) return;
  auto* terminals = args.state<TerminalService>("terminals");
  if (terminals == nullptr) return;
  terminals->registry().close(*id);
  command::reply(inv, nullptr);
}

}  // namespace admin
