#include "support/proc_fixture.h"

void ProcFixture::add(std::uint32_t pid, std::uint32_t parent, const std::string& image) {
  const auto d = dir_ / std::to_string(pid);
  std::filesystem::create_directories(d);
  // The kernel cuts the command name in the stat line to 15 bytes.
  write_file(d / "stat", std::to_string(pid) + " (" + image.substr(0, 15) + ") S " +
                             std::to_string(parent) + " 1 1 0");
  std::filesystem::create_symlink("/usr/lib/" + image + "/" + image, d / "exe");
}
