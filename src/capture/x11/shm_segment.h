// One MIT-SHM segment shared with the X server: made, attached to the server and marked for
// removal at once, so that it goes when both sides have detached, even if this process dies.
// Images made over it (XShmCreateImage with `info()`) have the server write straight into it
// (XShmGetImage). The full-screen capturer keeps two, each the size of its display; the
// exclusion composer one, as large as the largest rectangle it reads.
//
// Thread: any, under the connection's lock (the destructor takes it).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <expected>
#include <string>

#include "platform/x11_display.h"

namespace capture {

class ShmSegment {
 public:
  // Nothing is made yet: `info()` may be given to XShmCreateImage before `attach`.
  explicit ShmSegment(X11Display& x) : x_(x) {}
  ~ShmSegment();
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  struct Failure {
    // False: the memory could not be had (the text is the system's); true: the server refused
    // to attach it (another machine, another IPC namespace; the text is the X error's).
    bool refused_by_server = false;
    std::string text;
  };
  // Under the lock, once: makes a segment of `size` bytes and attaches it on `d`.
  std::expected<void, Failure> attach(Display* d, std::size_t size);

  XShmSegmentInfo* info() { return &info_; }
  char* data() const { return info_.shmaddr; }
  std::size_t size() const { return size_; }

  // Frees an image made over a segment, leaving the segment's memory (not Xlib's to free).
  static void destroy_image(XImage* image);

 private:
  X11Display& x_;
  Display* d_ = nullptr;
  XShmSegmentInfo info_{};
  std::size_t size_ = 0;  // 0 until attached
};

}  // namespace capture
