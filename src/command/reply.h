// The one reply writer of the commands. A success value becomes one JSON value (structures as
// objects in declaration order, non-finite numbers as null, nothing as null) that the framework
// sends compactly, or raw bytes that the page receives as binary data; an error is always a text,
// given to the page unchanged.
//
//   reply(inv, nullptr);                    // null
//   reply(inv, "Service started");          // a text
//   reply(inv, encoder_config);             // a described structure (platform/json_codec.h)
//   reply(inv, init_encoder(config));       // a Result<T>: its value, or its error text
//   reply_bytes(inv, std::move(jpeg));
//
// Thread: the thread that holds the invocation.
#pragma once

#include <string>
#include <utility>

#include "framework/invocation.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace command {

// Answers with `value` as is, after checking that it can be written: a text that is not UTF-8
// answers the JSON writer's error instead.
void reply_json(framework::Invocation& inv, jsonio::Json value);
void reply_bytes(framework::Invocation& inv, framework::Bytes bytes);
void reply_error(framework::Invocation& inv, std::string text);

template <class T>
void reply(framework::Invocation& inv, const T& value) {
  reply_json(inv, jsonio::write(value));
}

template <class T>
void reply(framework::Invocation& inv, const Result<T>& result) {
  if (!result) return reply_error(inv, result.error().text);
  if constexpr (std::is_void_v<T>) {
    reply_json(inv, nullptr);
  } else {
    reply_json(inv, jsonio::write(*result));
  }
}

}  // namespace command
