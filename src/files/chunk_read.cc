#include "files/chunk_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "command/args.h"
#include "command/reply.h"
#include "files/transfer_names.h"
#include "platform/base64.h"
#include "platform/path_text.h"
#include "platform/safe_file.h"
#include "platform/unique_fd.h"

namespace files {

Result<std::string> read_chunk(const std::string& path, std::uint64_t offset, std::uint32_t len,
                               const command::JitGrantTable& grant, bool host_side) {
  if (auto refusal = transfer_gate_refusal(grant, host_side)) return fail(*refusal);
  if (path_has_nul(path)) return fail("Ouverture impossible : " + os_error_text(EINVAL));
  // Non-blocking, so that a FIFO at the path answers at once instead of holding the command.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail("Ouverture impossible : " + os_error_text(errno));
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail("Positionnement impossible : " + os_error_text(EINVAL));
  }
  std::string buffer(std::min(len, kMaxChunkBytes), '\0');
  ssize_t n;
  do {
    n = ::pread(fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail("Lecture impossible : " + os_error_text(errno));
  buffer.resize(static_cast<std::size_t>(n));
  return base64_encode(buffer);
}

void ft_read_chunk(framework::Invocation inv) {
  command::Args args(inv);
  auto path = args.required<std::string>("path");
  if (!path) return;
  auto offset = args.required<std::uint64_t>("offset");
  if (!offset) return;
  auto len = args.required<std::uint32_t>("len");
  if (!len) return;
  auto host_side = args.required<bool>("hostSide");
  if (!host_side) return;
  const auto* grant = command::access_grant(inv);
  if (grant == nullptr) return;
  command::reply(inv, read_chunk(unescape_path_text(*path), *offset, *len, *grant, *host_side));
}

}  // namespace files
