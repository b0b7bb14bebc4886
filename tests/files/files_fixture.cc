#include "files/files_fixture.h"

#include <fstream>

namespace files {

FilesFixture::FilesFixture() {
  std::filesystem::create_directories(downloads());
  std::filesystem::create_directories(machine());
  env_.set("HOME", home().c_str());
  env_.set("XDG_CONFIG_HOME", nullptr);
  env_.set("TLP_MACHINE_DATA_DIR", machine().c_str());
}

std::string FilesFixture::call(const std::string& command, framework::Json body) {
  return shell::show(app_.call(command, std::move(body)));
}

std::vector<std::string> FilesFixture::log_events() const {
  std::vector<std::string> events;
  std::ifstream in(machine() / "filetransfer.log");
  for (std::string line; std::getline(in, line);) {
    const std::size_t close = line.find("] ");
    events.push_back(close == std::string::npos ? line : line.substr(close + 2));
  }
  return events;
}

}  // namespace files
