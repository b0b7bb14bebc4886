#include "command/reply.h"

#include "platform/unicode_text.h"

namespace command {
namespace {

bool texts_are_utf8(const jsonio::Json& v) {
  if (v.is_string()) return is_valid_utf8(v.get_ref<const std::string&>());
  if (v.is_object()) {
    for (const auto& [key, item] : v.items()) {
      if (!is_valid_utf8(key) || !texts_are_utf8(item)) return false;
    }
  } else if (v.is_array()) {
    for (const auto& item : v) {
      if (!texts_are_utf8(item)) return false;
    }
  }
  return true;
}

}  // namespace

void reply_json(framework::Invocation& inv, jsonio::Json value) {
  if (!texts_are_utf8(value)) {
    // Let the writer name the fault, exactly as it would have while sending.
    try {
      (void)value.dump();
    } catch (const jsonio::Json::exception& e) {
      return inv.reject(e.what());
    }
  }
  inv.resolve(std::move(value));
}

void reply_bytes(framework::Invocation& inv, framework::Bytes bytes) {
  inv.resolve(std::move(bytes));
}

void reply_error(framework::Invocation& inv, std::string text) {
  inv.reject(std::move(text));
}

}  // namespace command
