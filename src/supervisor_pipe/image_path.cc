#include "supervisor_pipe/image_path.h"

#include "platform/utf8.h"

namespace supervisor_pipe {

std::optional<std::string> query_process_image_path(std::uint32_t pid,
                                                    const std::filesystem::path& proc) {
  auto exe = read_process_executable(pid, proc);
  if (!exe) return std::nullopt;
  return to_valid_utf8(exe->string());
}

std::string normalize_image_path(std::string_view path) {
  return std::filesystem::path(to_valid_utf8(path)).lexically_normal().string();
}

}  // namespace supervisor_pipe
