#include "files/files_fixture.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace files {

FilesFixture::FilesFixture(const std::vector<std::string>& extra_windows)
    : app_(true, extra_windows) {
  std::filesystem::create_directories(downloads());
  std::filesystem::create_directories(machine());
  env_.set("HOME", home().c_str());
  env_.set("XDG_CONFIG_HOME", nullptr);
  env_.set("TLP_MACHINE_DATA_DIR", machine().c_str());
}

std::string FilesFixture::call(const std::string& command, framework::Json body,
                               const std::string& label) {
  // Commands of the asynchronous runtime answer from its thread: a short poll waits for them.
  auto pending = app_.fake().call(label, command, std::move(body));
  app_.fake().drain();
  for (int i = 0; i < 5000 && !*pending.answer; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!*pending.answer) return "no answer";
  return shell::show(**pending.answer);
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

framework::LoopbackIntake HeldIntake::intake() {
  return {[this](const std::string& label, framework::IntakeDestination to,
                 framework::IntakeHandler handler) -> Result<std::string> {
            take = std::move(handler);
            destination = to;
            return fmt::format("http://127.0.0.1:1/intake/{}-{}", label, ++opened);
          },
          [this](const std::string& address) { closed.push_back(address); }};
}

IntakeWriter HeldIntake::writer() {
  return [](command::Task write, std::size_t) {
    write();
    return Result<void>();
  };
}

Result<void> HeldIntake::post(std::string_view bytes) {
  // The shell's writer answers from the transfer's strand.
  auto taken = std::make_shared<std::promise<Result<void>>>();
  auto answer = taken->get_future();
  take(framework::Bytes(bytes.begin(), bytes.end()),
       [taken](Result<void> outcome) { taken->set_value(std::move(outcome)); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return fail("no answer");
  }
  return answer.get();
}

}  // namespace files
