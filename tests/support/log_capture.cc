#include "support/log_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/log.h"

LogCapture::LogCapture() {
  fd_ = ::open((dir_ / "host.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error("log capture file");
  hostlog::install_file_sink(fd_);
}

LogCapture::~LogCapture() {
  hostlog::install_file_sink(-1);
  ::close(fd_);
}

std::vector<std::string> LogCapture::records() const {
  std::vector<std::string> out;
  const std::string text = read_file(dir_ / "host.log");
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    // Drop the time stamp and the blanks that align the level.
    const auto level = line.find_first_not_of(' ', line.find(' '));
    out.push_back(level == std::string::npos ? line : line.substr(level));
  }
  return out;
}
