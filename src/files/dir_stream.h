// An open folder listing that closes itself.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>

namespace files {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

inline DirStream open_dir(const std::string& path) {
  return DirStream(::opendir(path.c_str()));
}

}  // namespace files
