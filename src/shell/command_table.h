// The fixed table of the commands the pages can call: every command's wire name, where it runs
// (its kind, and the strand of its resource when its calls must keep their order), and its
// handler. The table is built into the program and never changes; a command is added by replacing
// its row's handler. Handlers never hop to another thread themselves: the kind says where they run.
//
// Thread: any (the table is constant).
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "framework/call_codec.h"
#include "framework/invocation.h"
#include "framework/window_definition.h"

namespace shell {

// A handler owns the invocation and answers it, or leaves it to a task it started.
using CommandHandler = void (*)(framework::Invocation);

enum class CommandKind {
  Immediate,  // answered at once on the thread that delivers page calls; never waits
  Browser,    // on the thread that delivers page calls, where the windows live, and waits there
              // for the browser's answers to its DevTools calls, kBrowserCallBound for them all
  Worker,     // short work on the runtime's workers (a frame, a clipboard read); never touches
              // the disk or a path, so that frames and heartbeats never wait on a mount
  Blocking,   // waits outside (a dialog, a child, a pipe, the supervisor, the network, the disk,
              // a path a page or a peer named): on the blocking pool, and refused with
              // command::kBlockingPoolBusy when it is full
};

// What a Browser row's DevTools round trips may take together: the loop serves nothing else
// meanwhile.
inline constexpr std::chrono::milliseconds kBrowserCallBound{1000};

// The answer of a call refused by its budget or its strand's bound.
using BusyText = std::string (*)();

// The calls of one resource that run one at a time in arrival order. `resource` empty: none.
// With `key_argument`, each value of that string argument is a strand of its own (resource then
// value); a call without it runs on the resource's strand and its handler rejects it.
// `housekeeping`: the page's own upkeep (an overlay, the session audit), which draws on the
// blocking pool's reserve. A call that would take what waits on the strand past its bound is
// answered `full`, or command::kBlockingPoolBusy.
struct Strand {
  std::string_view resource;
  std::string_view key_argument;
  bool housekeeping = false;
  BusyText full = nullptr;
};

// The argument by which the page says which technician a request came from: "account:" and the
// identity the signaling service gave the technician's connection, else "peer:" and the number
// of its peer connection. Never a value the technician sends; absent on the person's own calls.
inline constexpr std::string_view kRequesterArgument = framework::kRequesterArgument;

// A blocking command without a strand has at most kRowBudget calls in flight for each requester
// (the person's own calls count apart). `limit` bounds further the calls in flight of the rows
// that name the same `group` (the row's own name when empty), one such bound for each value of
// the text argument `key_argument` when it is set (one technician's requests). A call past
// `limit` is answered `busy`, or command::kBlockingPoolBusy; past another bound,
// command::kBlockingPoolBusy. A technician's blocking calls, and its strands' runners, count
// against what the runtime leaves to technicians (command::AsyncRuntime::kTechniciansShare,
// kOneTechnicianShare).
struct Budget {
  std::string_view group;
  std::string_view key_argument;
  std::size_t limit = 0;  // 0: no bound but the row's
  BusyText busy = nullptr;
};
inline constexpr std::size_t kRowBudget = 4;

// The window other than the caller's that a command looks up by its label. Start-up builds the
// windows after the first one while the pages are already served: a call that comes before its
// window is there waits for that window's build, holding no thread, and is answered the build's
// error when it failed. The window is `label`, or the one the text argument `label_argument`
// names (a call without it runs at once, and its handler rejects it); `every`: all the windows
// start-up builds. With `rebuild`, a `label` window that is missing (the browser closed it) is
// built again first, the same way; a failed build answers `rebuild->failure` and the build's error.
struct WindowRebuild {
  framework::WindowDefinition (*definition)();
  std::string_view failure;
};
struct WindowNeed {
  std::string_view label;
  std::string_view label_argument;
  bool every = false;
  const WindowRebuild* rebuild = nullptr;
};

struct Command {
  std::string_view name;
  CommandKind kind;
  CommandHandler handler;
  Strand strand = {};
  Budget budget = {};
  WindowNeed window = {};
};

// Every row, ordered by name length and then by bytes.
std::span<const Command> command_table();

// The row whose name is `name` byte for byte, or null. No allocation, no hashing.
const Command* find_command(std::string_view name);

// The answer of a command whose feature this build does not hold.
std::string not_available_text(std::string_view command);
void not_built(framework::Invocation inv);

}  // namespace shell
