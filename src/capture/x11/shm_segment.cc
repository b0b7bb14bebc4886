#include "capture/x11/shm_segment.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>

#include "platform/result.h"

namespace capture {

ShmSegment::~ShmSegment() {
  auto lock = x_.lock();
  if (size_ > 0) XShmDetach(d_, &info_);
  if (info_.shmaddr != nullptr) ::shmdt(info_.shmaddr);
}

std::expected<void, ShmSegment::Failure> ShmSegment::attach(Display* d, std::size_t size) {
  d_ = d;
  info_.shmid = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (info_.shmid < 0) return std::unexpected(Failure{false, os_error_text(errno)});
  void* address = ::shmat(info_.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    const int error = errno;
    ::shmctl(info_.shmid, IPC_RMID, nullptr);
    return std::unexpected(Failure{false, os_error_text(error)});
  }
  info_.shmaddr = static_cast<char*>(address);
  info_.readOnly = False;
  XShmAttach(d, &info_);
  const auto refused = x_.sync_errors();
  ::shmctl(info_.shmid, IPC_RMID, nullptr);
  if (refused) return std::unexpected(Failure{true, *refused});
  size_ = size;
  return {};
}

void ShmSegment::destroy_image(XImage* image) {
  image->data = nullptr;
  XDestroyImage(image);
}

}  // namespace capture
