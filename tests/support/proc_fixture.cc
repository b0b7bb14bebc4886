#include "support/proc_fixture.h"

void ProcFixture::add(std::uint32_t pid, std::uint32_t parent, const std::string& image,
                      std::optional<std::uint64_t> start_ticks) {
  const auto d = dir_ / std::to_string(pid);
  std::filesystem::create_directories(d);
  // The kernel cuts the command name in the stat line to 15 bytes.
  std::string stat =
      std::to_string(pid) + " (" + image.substr(0, 15) + ") S " + std::to_string(parent) + " 1 1 0";
  if (start_ticks) {
    // Fields 8 to 21, then the start time.
    for (int field = 8; field <= 21; ++field) stat += " 0";
    stat += " " + std::to_string(*start_ticks);
  }
  write_file(d / "stat", stat);
  std::filesystem::create_symlink("/usr/lib/" + image + "/" + image, d / "exe");
}

void ProcFixture::set_wait_channel(std::uint32_t pid, const std::string& channel) {
  write_file(dir_ / std::to_string(pid) / "wchan", channel);
}
