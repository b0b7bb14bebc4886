#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

LoopbackHttpServer::LoopbackHttpServer(int status, bool answer) : status_(status), answer_(answer) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("loopback server");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop_ = true;
  thread_.join();
  for (int fd : held_) close(fd);
  close(listen_fd_);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void LoopbackHttpServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string data;
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
      pollfd c{fd, POLLIN, 0};
      if (poll(&c, 1, 2000) <= 0) break;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    RecordedRequest r;
    const auto sp1 = data.find(' ');
    const auto sp2 = data.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) {
      r.method = data.substr(0, sp1);
      r.path = data.substr(sp1 + 1, sp2 - sp1 - 1);
      r.headers = data.substr(0, data.find("\r\n\r\n"));
    }
    {
      std::lock_guard lock(mu_);
      requests_.push_back(r);
    }
    if (!answer_) {
      held_.push_back(fd);
      continue;
    }
    const std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                              " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!write(fd, reply.data(), reply.size());
    close(fd);
  }
}
