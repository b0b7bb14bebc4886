// A small HTTP server on 127.0.0.1 for tests: records every request and answers with a fixed
// status, or never answers when told to.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string headers;  // the raw header block
};

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(int status = 204, bool answer = true);
  ~LoopbackHttpServer();

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests();

 private:
  void serve();

  int status_;
  bool answer_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> held_;  // connections left unanswered
  std::thread thread_;
};
