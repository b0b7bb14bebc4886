// One call from a page to a native command, as the framework hands it to the command dispatcher.
// The handler that receives it owns it and answers exactly once, through resolve() or reject();
// an invocation destroyed unanswered rejects the call itself, so a page never waits forever.
//
// Thread: created on the thread that delivers page calls (the main thread); may be moved to a
// task of the asynchronous runtime and answered there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// What the page sent: a JSON value (normally an object), or raw bytes.
using Body = std::variant<Json, Bytes>;
// What the page receives on success: JSON, or raw bytes delivered as an ArrayBuffer.
using Reply = std::variant<Json, Bytes>;

class AppHandle;  // the application handle: windows, managed states, events, exit (app_handle.h)

// The answer path of one call. `ok` false carries the error text in `error`.
struct Answer {
  bool ok = false;
  Reply reply;
  std::string error;
};
using Resolver = std::function<void(Answer)>;

class Invocation {
 public:
  Invocation(std::string command, Body body, std::string window_label, AppHandle* app,
             Resolver resolver)
      : command_(std::move(command)),
        body_(std::move(body)),
        window_label_(std::move(window_label)),
        app_(app),
        resolver_(std::move(resolver)) {}
  Invocation(Invocation&&) = default;
  Invocation& operator=(Invocation&&) = default;
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;
  ~Invocation() {
    if (resolver_) reject("Command " + command_ + " not found");
  }

  const std::string& command() const { return command_; }
  const Body& body() const { return body_; }
  // The label of the window whose page made the call, known from the browser session, never from
  // anything the page sent.
  const std::string& window_label() const { return window_label_; }
  AppHandle& app() const { return *app_; }
  bool has_app() const { return app_ != nullptr; }  // false only for calls made by tests

  void resolve(Reply reply) { answer(Answer{true, std::move(reply), {}}); }
  void reject(std::string error) { answer(Answer{false, Json(), std::move(error)}); }
  bool answered() const { return !resolver_; }

  // Drops the call unanswered: the framework then answers "Command {} not found".
  void release() { resolver_ = nullptr; }

 private:
  void answer(Answer a) {
    if (!resolver_) return;
    auto r = std::exchange(resolver_, nullptr);
    r(std::move(a));
  }

  std::string command_;
  Body body_;
  std::string window_label_;
  AppHandle* app_ = nullptr;
  Resolver resolver_;
};

}  // namespace framework
