// Answers the application origin's requests off the event loop. A page's scripts are megabytes to
// decode, and while the windows load, the loop has the main page's calls to answer.
//
// A large script or style sheet is answered with its bytes, which go to the page by the loopback
// listener: a DevTools message would carry them in base64 that the browser parses and decodes
// before the page sees a byte (half a second for the language tables on a loaded machine). The
// rest (pages with their fresh nonces, small files) is answered in base64 for the message.
//
// Every window loads the same scripts, so an answer that is the same each time (no fresh nonce in
// it) is made once and kept. While the browser starts, the worker already makes what the first
// page links to, so that page's scripts are ready when it asks.
//
// Thread: serve() and take() from the loop; the answers are made on the worker's own thread,
// which calls `ready` after putting each one aside (the owner wakes its loop there).
// Ownership: destruction stops the thread; requests not answered yet are dropped (their windows
// are going with the browser).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/asset_server.h"
#include "framework/invocation.h"
#include "platform/named_thread.h"

namespace framework {

class AssetWorker {
 public:
  // From this size on, a body that is the same each time goes as bytes.
  static constexpr std::size_t kLargeBody = 64 * 1024;

  // A response as the loop sends it: one of `bytes` and `body_base64`.
  struct Made {
    HttpResponse response;  // without its body
    std::shared_ptr<const Bytes> bytes;
    std::string body_base64;
  };
  // One intercepted request, answered.
  struct Answer {
    std::string session;
    std::string request_id;
    std::shared_ptr<const Made> made;
  };

  // `first_page`: the URL of the page the first window loads; empty for none.
  AssetWorker(const AssetServer& assets, std::string first_page, std::function<void()> ready);
  ~AssetWorker();
  AssetWorker(const AssetWorker&) = delete;
  AssetWorker& operator=(const AssetWorker&) = delete;

  void serve(std::string session, std::string request_id, std::string url);
  // The answers made since the last take, in the order their requests came.
  std::vector<Answer> take();

 private:
  struct Request {
    std::string session;
    std::string request_id;
    std::string url;
  };
  void work(std::stop_token stop);
  // The answer for `url`, kept or made (and kept when it is the same each time).
  std::shared_ptr<const Made> answer_for(const std::string& url);

  const AssetServer& assets_;
  const std::string first_page_;
  std::function<void()> ready_;
  // The worker thread's own: answers without a nonce, by URL without query or fragment.
  std::unordered_map<std::string, std::shared_ptr<const Made>> kept_;
  std::size_t kept_bytes_ = 0;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Request> requests_;
  std::vector<Answer> answers_;
  NamedThread thread_;  // last: it stops before the fields it uses go
};

}  // namespace framework
