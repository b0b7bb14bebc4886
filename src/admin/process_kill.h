// Ending a process for the technician, as the signed-in user and without any helper process:
// the pid is opened as a pidfd once it has passed the checks, and SIGKILL goes through that
// pidfd, so the process signalled is the one that was checked even if its pid is reused.
//
// Thread: any (the command runs on the command thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "command/jit_grant.h"
#include "framework/invocation.h"
#include "platform/process_table.h"
#include "platform/result.h"

namespace admin {

// What a technician may never end: the program itself, and its browser with every process
// beneath it (ending the browser ends the program), the X server of the program's display and
// the leader of its login session (either one ends the user's graphical session, and the remote
// one with it). Linux fit: where Windows protects its own system processes by pid, here the
// host's own tree and the session it shows are what ending would break. From these `is_kept`
// derives the rest of what ends the session (see there).
struct KeptProcesses {
  std::uint32_t own_pid = 0;
  std::optional<std::uint32_t> browser_pid;
  std::optional<std::uint32_t> display_server_pid;
  std::optional<std::uint32_t> session_leader_pid;
};

// This process, `browser_pid`, and the X server of $DISPLAY and the logind session's leader as
// far as they can be found.
KeptProcesses kept_processes(std::optional<std::uint32_t> browser_pid);

// Whether ending `pid` would end the program or the person's session, by `snapshot` and the
// records of `proc`: a process of `kept` or of the browser's tree; an ancestor of the program (the
// terminal or launcher it was started from, up to the session's leader and beyond: those above it
// are root's); the X server's parent unless it is init (xinit, the display manager's session
// helper); the session's clients, which are the leader's children (the session manager or the
// session script) and that parent's other children (the client whose end makes xinit end the
// server); and the session manager wherever it runs: down from each client, the child a process
// waits on in the kernel (a session script without "exec" waits on its last command, the
// session manager), again and again until a process waits on none. The child waited on is the
// youngest, since a waiting shell starts nothing; a process the kernel says nothing of counts as
// waiting.
bool is_kept(std::uint32_t pid, const KeptProcesses& kept,
             const std::vector<ProcessEntry>& snapshot, const std::filesystem::path& proc);

// Null on success (with the "procmgr: kill" audit line); otherwise "Ce processus système ne peut
// pas être terminé." for 0, 1 (init), 4 and the processes of `kept` (read from `proc`), the
// access gate's text (of `grant`), or the system's text of the failure cut to 200 characters.
Result<void> kill_process(const command::JitGrantTable& grant, std::uint32_t pid,
                          std::string_view viewer_id, const KeptProcesses& kept,
                          const std::filesystem::path& proc = kProcRoot);

void pm_kill_process(framework::Invocation inv);

}  // namespace admin
