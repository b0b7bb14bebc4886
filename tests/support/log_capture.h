// Sends the host log to a file for one test and gives back its lines; the log goes back to
// dropping records afterwards.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each record as "LEVEL target: message", without the time stamp.
  std::vector<std::string> records() const;

 private:
  TempDir dir_;
  int fd_ = -1;
};
