#include "platform/strict_json.h"

#include <fmt/format.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

struct DuplicateKey {
  std::string key;
};
struct TooDeep {};

}  // namespace

Result<nlohmann::ordered_json> parse_json_strict(std::string_view text, std::string* top_key) {
  using Json = nlohmann::ordered_json;
  // The keys seen so far in each object that is open, innermost last.
  std::vector<std::unordered_set<std::string>> open_objects;
  std::string outer_key;  // the latest key of the outermost object
  auto check = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        if (depth >= kMaxJsonNesting) throw TooDeep{};
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::array_start:
        if (depth >= kMaxJsonNesting) throw TooDeep{};
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (depth == 1) outer_key = parsed.get<std::string>();
        if (!open_objects.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateKey{parsed.get<std::string>()};
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check);
  } catch (const DuplicateKey& d) {
    if (top_key != nullptr) *top_key = outer_key;
    return fail(fmt::format("duplicate field `{}`", d.key));
  } catch (const TooDeep&) {
    if (top_key != nullptr) *top_key = outer_key;
    return fail(
        fmt::format("invalid value: nesting deeper than {0} levels, expected at most {0} levels",
                    kMaxJsonNesting));
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}
