// The stub's report: one JSON object per line on standard output, written whole under a lock so
// lines from different threads never mix. Tests read these lines.
#pragma once

#include <nlohmann/json.hpp>

namespace stub {

void emit(const nlohmann::ordered_json& event);

}  // namespace stub
