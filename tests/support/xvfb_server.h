// A virtual X server of the test's own (Xvfb on a free display number, black root, no reset
// when its last client leaves), so a test can shape the screens, monitors and extensions it
// needs. Ended on destruction.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class XvfbServer {
 public:
  struct Options {
    std::vector<std::string> screens = {"1920x1080x24"};  // one "WxHxD" per X screen
    std::vector<std::string> extra_args;                  // "-extension", "MIT-SHM", ...
  };

  // Throws when the server does not come up within 60 s.
  explicit XvfbServer(Options options);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N".
  const std::string& display() const { return display_; }
  // The server's process.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A child process with its standard input and output connected to the test: the pattern window
// of pattern_window.cc on the given server.
class PatternWindowProcess {
 public:
  // "WxH+X+Y"; waits for its "ready" line (throws after 60 s).
  PatternWindowProcess(const std::string& display, const std::string& geometry, int screen = 0);
  ~PatternWindowProcess();
  PatternWindowProcess(const PatternWindowProcess&) = delete;
  PatternWindowProcess& operator=(const PatternWindowProcess&) = delete;

  // Sends one command ("next", "move X Y") and returns its "changed" line's time (epoch ms).
  long long command(const std::string& line);

 private:
  std::string read_line();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Moves the pointer of `display` to (x, y) on X screen `screen`, as a device would (XTest).
void move_pointer(const std::string& display, int screen, int x, int y);

inline const std::string kPatternWindowBinary = TLP_PATTERN_WINDOW_BINARY;
