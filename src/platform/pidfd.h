// Process file descriptors: a pidfd names one process for as long as it is held, so a signal
// sent through it never reaches a process that took over a reused pid. (glibc 2.36 declares its
// wrappers without C linkage for C++, so the calls are made here through syscall(2).)
//
// Thread: any.
#pragma once

#include <sys/types.h>

#include "platform/unique_fd.h"

// The pidfd of `pid` (close-on-exec), or an empty descriptor with errno set.
UniqueFd open_pidfd(pid_t pid);
// 0, or -1 with errno set.
int pidfd_signal(int pidfd, int sig);
