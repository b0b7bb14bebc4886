// What the program's end still has under way once its event loop has ended: the steps that wait on
// something of their own (the supervisor, the API server, the clipboard manager, the disk), by
// name. The close of the main window bounds the end; the exit thread names what was left.
//
// Thread: any; the end's steps mark themselves from their own threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host_shutdown {

class EndSteps {
 public:
  // The event loop ended with `code`: the end begins.
  void begin(int code);
  // A step named `name` started, or ended.
  void start(std::string name);
  void done(const std::string& name);
  // Every step ended; the browser may still be ending.
  void finish();

  struct Left {
    std::optional<int> code;         // none: the event loop was still running
    std::vector<std::string> steps;  // started and not done, in their starting order
    bool finished = false;
  };
  Left left() const;

 private:
  mutable std::mutex mutex_;
  Left state_;
};

}  // namespace host_shutdown
