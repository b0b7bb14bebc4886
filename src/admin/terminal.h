// The terminal commands: term_open starts a shell whose output goes to the page's channel as
// {"event":"data","data":<base64>} messages and ends with {"event":"exit","code":<n or null>};
// term_write types into it, term_resize sets its size, term_close ends it. Opening and typing
// pass the time-limited access gate first.
//
// Thread: the command thread, but term_write, which runs on the blocking pool on a strand of its
// terminal (its writes in order, one at a time, each waiting at most the write limit); the
// registry has its own locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "admin/terminal_registry.h"
#include "command/jit_grant.h"
#include "framework/invocation.h"
#include "platform/result.h"

namespace admin {

// 0 becomes 1, anything above 1000 becomes 1000.
std::uint16_t clamp_terminal_size(std::uint16_t value);

// The access gate of `grant` (refused: the "deny-jit open" line and the gate's text), then the
// registry.
Result<void> open_terminal(const command::JitGrantTable& grant, TerminalRegistry& registry,
                           TerminalRegistry::OpenRequest request);
// The gate, the strict base64 decoding ("Entrée invalide."), then the registry.
Result<void> write_terminal(const command::JitGrantTable& grant, TerminalRegistry& registry,
                            const std::string& id, std::string_view data_b64);

// The answer of a write that made no progress within the write limit (the terminal's program no
// longer reads), and of a write refused because those before it still wait.
std::string term_write_stall_text();

void term_open(framework::Invocation inv);
void term_write(framework::Invocation inv);
void term_resize(framework::Invocation inv);
void term_close(framework::Invocation inv);

}  // namespace admin
