#include "support/input_recorder.h"

#include <stdexcept>

InputRecorder::InputRecorder() : process_({kInputRecorderBinary}) {
  if (next(std::chrono::seconds(10)).value("event", "") != "ready") {
    throw std::runtime_error("the input recorder did not come up");
  }
}

nlohmann::json InputRecorder::next(std::chrono::milliseconds timeout) {
  const auto line = process_.read_line(timeout);
  if (!line) return nullptr;
  return nlohmann::json::parse(*line);
}

std::string InputRecorder::typed(std::size_t presses, std::chrono::milliseconds timeout) {
  std::string out;
  for (const auto& e : collect(
           presses,
           [](const nlohmann::json& e) {
             return e["event"] == "key" && e["press"] == true &&
                    !e["text"].get<std::string>().empty();
           },
           timeout)) {
    out += e["text"].get<std::string>();
  }
  return out;
}
