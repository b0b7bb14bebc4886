// Ending the process at once: no static destructors, no atexit handlers, since other threads of
// the program may still run and use what those would destroy.
//
// In a build under LeakSanitizer the leak check that a normal exit runs comes first (ending
// without it would hide every leak of the run); a leak found ends the process with the
// sanitizer's exit code and report instead of `code`.
//
// Thread: any.
#pragma once

[[noreturn]] void end_process_now(int code);
