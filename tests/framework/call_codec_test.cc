// A page call as a road carries it, read through the fake backend as every backend reads it: the
// command's name, the key, the body and its limits, and the argument-error texts.
#include "framework/call_codec.h"

#include <gtest/gtest.h>

#include "framework/fake/fake_runtime.h"
#include "platform/strict_json.h"

namespace framework {
namespace {

// What the call came to: "dropped", "error <text>", or the command and the body it received.
std::string outcome(const FakeRuntime::PendingCall& call) {
  if (call.fate == CallFate::Dropped) return "dropped";
  if (!call.answer->has_value()) return "unanswered";
  const Answer& a = **call.answer;
  if (!a.ok) return "error " + a.error;
  if (const auto* bytes = std::get_if<Bytes>(&a.reply)) {
    return "bytes " + std::string(bytes->begin(), bytes->end());
  }
  return std::get<Json>(a.reply).dump();
}

TEST(CallCodec, CallsReadAsTheBridgeWritesThem) {
  Hooks hooks;
  hooks.command_handler = [](Invocation inv) {
    const std::string command = inv.command();
    if (const auto* bytes = std::get_if<Bytes>(&inv.body())) {
      inv.resolve(*bytes);
    } else {
      inv.resolve(Json{{"command", command}, {"body", std::get<Json>(inv.body())}});
    }
    return true;
  };
  AppCore core(AppConfig{}, std::move(hooks), std::make_shared<StateRegistry>(), {});
  FakeRuntime rt(core);
  core.attach_runtime(&rt);
  const std::string k = "?k=" + core.call_key();
  const auto nested = [](int levels) {
    return R"({"a":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };

  struct Case {
    const char* name;
    std::string url;
    std::string body;
    std::string want;
  };
  const Case kCases[] = {
      {"a JSON body", "http://ipc.localhost/get_status" + k, R"({"a":[1,"é"]})",
       R"({"command":"get_status","body":{"a":[1,"é"]}})"},
      {"an encoded name", "http://ipc.localhost/echo%20x%2Fy" + k, "{}",
       R"({"command":"echo x/y","body":{}})"},
      {"the key after the raw mark", "http://ipc.localhost/put?raw=1&k=" + core.call_key(),
       std::string("\x00\xff", 2), std::string("bytes \x00\xff", 8)},
      {"raw only when marked 1", "http://ipc.localhost/put" + k + "&raw=yes", "[]",
       R"({"command":"put","body":[]})"},
      {"no key", "http://ipc.localhost/get_status", "{}", "dropped"},
      {"another key", "http://ipc.localhost/get_status?k=0123", "{}", "dropped"},
      {"a key given as a prefix", "http://ipc.localhost/get_status" + k + "0", "{}", "dropped"},
      {"an unfinished body", "http://ipc.localhost/x" + k, "{",
       "error invalid args for command `x`: EOF while parsing an object at line 1 column 1"},
      {"text after the value", "http://ipc.localhost/x" + k, "{} 1",
       "error invalid args for command `x`: trailing characters at line 1 column 4"},
      {"no body", "http://ipc.localhost/x" + k, "",
       "error invalid args for command `x`: EOF while parsing a value at line 1 column 0"},
      {"a field given twice", "http://ipc.localhost/x" + k, R"({"a":1,"b":{"c":1,"c":2}})",
       "error invalid args `b` for command `x`: duplicate field `c`"},
      {"as deep as allowed", "http://ipc.localhost/x" + k, nested(kMaxJsonNesting - 1),
       R"({"command":"x","body":{"a":)" + std::string(kMaxJsonNesting - 1, '[') +
           std::string(kMaxJsonNesting - 1, ']') + "}}"},
      {"nested too deep", "http://ipc.localhost/x" + k, nested(kMaxJsonNesting),
       "error invalid args `a` for command `x`: invalid value: nesting deeper than 64 levels, "
       "expected at most 64 levels"},
      {"raw bytes too large", "http://ipc.localhost/put" + k + "&raw=1",
       std::string(kMaxCallBodyBytes + 1, 'x'),
       "error invalid args for command `put`: invalid length 73400321, expected a body of at "
       "most 73400320 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(rt.post("main", c.url, c.body)), c.want);
  }
}

TEST(CallCodec, OnlyTheIpcOriginsPathsAreCallAddresses) {
  struct Case {
    const char* url;
    bool address;
  };
  const Case kCases[] = {
      {"http://ipc.localhost/x", true},   {"http://ipc.localhost/", true},
      {"http://ipc.localhost", false},    {"http://ipc.localhost.evil/x", false},
      {"http://ipc.localhostx/x", false}, {"http://app.localhost/x", false},
      {"https://ipc.localhost/x", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(read_call_address(c.url).has_value(), c.address);
  }
}

// A reply reads as nlohmann's own writer has it, whether its text is copied as it stands or
// escaped.
TEST(CallCodec, RepliesWrittenAsTheJsonWriterWritesThem) {
  const Json kReplies[] = {
      Json("QUJD/+8="),
      Json(std::string(1 << 20, 'Q') + "=="),
      Json(""),
      Json("a\"b"),
      Json("a\\b"),
      Json("line\nend\t"),
      Json(std::string("nul\0", 4)),
      Json("del\x7f"),
      Json("é 😀"),
      Json("bad \xff byte"),
      Json(nullptr),
      Json(42),
      Json::array({"x", 1.5}),
      Json{{"k", "v\n"}},
  };
  for (const auto& reply : kReplies) {
    const std::string want = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    SCOPED_TRACE(want.substr(0, 40));
    std::string out = "7 j\n";
    append_reply_json(out, reply);
    EXPECT_EQ(out, "7 j\n" + want);
  }
}

}  // namespace
}  // namespace framework
