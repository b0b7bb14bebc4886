// What the harnesses share: an oracle's failure, and an input cut into the files a reader finds
// on disk. (A page call's body as the bridge reads it is in bridge_body.h.)
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// An oracle that does not hold ends the run as a crash, its input kept.
inline void check(bool ok) {
  if (!ok) std::abort();
}

// A folder of its own under the temporary folder, made on the first call.
inline const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "tlp-fuzz-XXXXXX").string();
    check(::mkdtemp(dir.data()) != nullptr);
    return std::filesystem::path(dir);
  }();
  return folder;
}

inline void write_file(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// `bytes` cut at "\n@@\n" into `count` parts, the last taking the rest; missing parts are empty.
inline std::vector<std::string_view> split_parts(std::string_view bytes, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const auto at = bytes.find("\n@@\n");
    if (at == std::string_view::npos) break;
    out.push_back(bytes.substr(0, at));
    bytes.remove_prefix(at + 4);
  }
  out.push_back(bytes);
  out.resize(count);
  return out;
}

}  // namespace fuzz
