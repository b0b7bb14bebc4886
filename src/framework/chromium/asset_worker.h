// Answers the application origin's requests off the event loop. A page's scripts are megabytes to
// decode and to encode for the DevTools message, and while the windows load, the loop has the main
// page's calls to answer.
//
// Thread: serve() and take() from the loop; the answers are made on the worker's own thread,
// which calls `ready` after putting each one aside (the owner wakes its loop there).
// Ownership: destruction stops the thread; requests not answered yet are dropped (their windows
// are going with the browser).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/asset_server.h"
#include "platform/named_thread.h"

namespace framework {

class AssetWorker {
 public:
  // One intercepted request, answered: the response and its body already in base64.
  struct Answer {
    std::string session;
    std::string request_id;
    HttpResponse response;  // its body moved into body_base64
    std::string body_base64;
  };

  AssetWorker(const AssetServer& assets, std::function<void()> ready);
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

  const AssetServer& assets_;
  std::function<void()> ready_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Request> requests_;
  std::vector<Answer> answers_;
  NamedThread thread_;  // last: it stops before the fields it uses go
};

}  // namespace framework
