// The road of page calls over real sockets: the loopback listener upgrades only a complete
// WebSocket handshake from the application's origin, of this user, with an open ticket; the
// connection then carries calls of its window and document alone, until that document goes. And
// the listener beside its roads: neither another account nor a slow client of this one holds it.
#include "framework/chromium/call_road.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "framework/chromium/loopback_listener.h"
#include "platform/testing/fake_clock.h"
#include "platform/unique_fd.h"

namespace framework {
namespace {

constexpr const char* kOrigin = "http://app.localhost";
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return {};
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads exactly `n` bytes (waiting at most 10 s in all); fewer when the socket ends first.
std::string read_n(int fd, std::size_t n) {
  std::string out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[65536];
    const ssize_t got = recv(fd, buf, std::min(n - out.size(), sizeof buf), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

// The status line's code of the answer to a handshake, the socket left at the frames.
int handshake(int fd, const std::string& path, const std::string& origin,
              const std::string& extra_headers = "") {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  request += extra_headers;
  request += "\r\n";
  send_all(fd, request);
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    const std::string c = read_n(fd, 1);
    if (c.empty()) return 0;
    head += c;
  }
  return std::stoi(head.substr(9, 3));
}

const std::string kUpgrade = std::string("Upgrade: websocket\r\nConnection: Upgrade\r\n") +
                             "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + kKey + "\r\n";

// One masked client frame (opcode 1 text, 2 binary).
std::string client_frame(int opcode, std::string_view payload) {
  std::string frame(1, static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  }
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  frame.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

struct Frame {
  int opcode = -1;  // -1: the socket ended
  std::string payload;
};

Frame server_frame(int fd) {
  const std::string head = read_n(fd, 2);
  if (head.size() < 2) return {};
  std::uint64_t size = static_cast<unsigned char>(head[1]) & 0x7f;
  if (size == 126 || size == 127) {
    const std::string ext = read_n(fd, size == 126 ? 2 : 8);
    size = 0;
    for (unsigned char c : ext) size = size << 8 | c;
  }
  return Frame{static_cast<unsigned char>(head[0]) & 0x0f, read_n(fd, size)};
}

// The status of the answer whose head comes within `limit`; 0 when none does.
int status_within(int fd, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
    char c = 0;
    if (recv(fd, &c, 1, 0) != 1) return 0;
    head += c;
  }
  return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
}

// Whether the listener ends the connection within `limit` (everything it sends is read away).
bool ended_within(int fd, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[256];
    if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
}

// Whether the listener ends the connection within `limit` of real time while `clock` runs ten
// times faster: a connection the listener notes only after some of the time went by still meets
// its deadline.
bool ended_as_time_passes(int fd, FakeClock& clock, std::chrono::milliseconds limit) {
  using std::chrono::milliseconds;
  for (milliseconds waited{0}; waited < limit; waited += milliseconds(100)) {
    if (ended_within(fd, milliseconds(100))) return true;
    clock.advance(std::chrono::seconds(1));
  }
  return false;
}

// Clients that send their request one byte a second: never idle, never whole.
class Trickle {
 public:
  Trickle()
      : thread_([this](std::stop_token stop) {
          std::mutex m;
          std::condition_variable_any cv;
          while (!stop.stop_requested()) {
            {
              std::lock_guard lock(mutex_);
              for (const auto& fd : fds_) (void)send(fd.get(), "a", 1, MSG_NOSIGNAL);
            }
            std::unique_lock lock(m);
            cv.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
          }
        }) {}
  // A connection that has sent `start`, kept here to trickle.
  int add(std::uint16_t port, std::string_view start) {
    UniqueFd fd = connect_to(port);
    send_all(fd.get(), start);
    std::lock_guard lock(mutex_);
    fds_.push_back(std::move(fd));
    return fds_.back().get();
  }

 private:
  std::mutex mutex_;
  std::vector<UniqueFd> fds_;
  std::jthread thread_;  // last: stops before the sockets close
};

// A listener with its road; each call is answered by `answer` (echo by default).
struct Road {
  FakeClock clock;
  std::unique_ptr<LoopbackListener> listener;
  std::shared_ptr<CallRoad> road;
  std::mutex mutex;
  std::vector<RoadCall> calls;

  Road() {
    auto started = LoopbackListener::start(kOrigin, clock);
    EXPECT_TRUE(started) << started.error().text;
    listener = std::move(*started);
    road = std::make_shared<CallRoad>([this](RoadCall call, CallRoad::Reply reply) {
      Answer answer;
      if (call.body_error) {
        answer = Answer{false, Json(), *call.body_error};
      } else if (call.command == "bytes") {
        answer = Answer{true, Bytes{0, 1, 255}, ""};
      } else if (call.command == "fail") {
        answer = Answer{false, Json(), "Échec : pas ici"};
      } else {
        answer = Answer{true, Json{{"label", call.label}, {"page", call.page}}, ""};
      }
      {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
      }
      reply(std::move(answer));
    });
    listener->open_call_road(road);
  }
  ~Road() {
    road.reset();
    listener.reset();
  }
  std::string path(const std::string& ticket) { return "/calls/" + ticket; }
};

TEST(CallRoadTest, TheAcceptTokenIsTheHandshakesOwn) {
  // The worked example of the WebSocket protocol's definition.
  EXPECT_EQ(websocket_accept(kKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(CallRoadTest, ACallConnectionCarriesItsWindowsCallsAndReplies) {
  Road r;
  const std::string ticket = r.road->issue("session-2", 5);
  UniqueFd fd = connect_to(r.listener->road_port());
  ASSERT_EQ(handshake(fd.get(), r.path(ticket), kOrigin, kUpgrade), 101);

  struct Case {
    const char* name;
    int opcode;
    std::string frame;
    int reply_opcode;  // a JSON reply comes in a text frame, the others in binary frames
    std::string reply;
  };
  const Case cases[] = {
      {"a JSON call", 1, "7 echo\n{\"a\":1}", 1, "7 j\n{\"label\":\"session-2\",\"page\":5}"},
      {"a byte reply", 1, "8 bytes\n{}", 2, std::string("8 b\n\x00\x01\xff", 7)},
      {"the command's error", 1, "9 fail\n{}", 2, "9 e\nÉchec : pas ici"},
      {"arguments that do not parse", 1, "10 echo\n{\"a\":1,\"a\":2}", 2,
       "10 e\ninvalid args `a` for command `echo`: duplicate field `a`"},
      {"raw-byte arguments", 2, std::string("11 echo%20x\n\x00\x02", 14), 1,
       "11 j\n{\"label\":\"session-2\",\"page\":5}"},
  };
  for (const auto& c : cases) {
    send_all(fd.get(), client_frame(c.opcode, c.frame));
    const Frame got = server_frame(fd.get());
    EXPECT_EQ(got.opcode, c.reply_opcode) << c.name;
    EXPECT_EQ(got.payload, c.reply) << c.name;
  }
  std::lock_guard lock(r.mutex);
  ASSERT_EQ(r.calls.size(), 5u);
  EXPECT_EQ(r.calls[4].command, "echo x");
  EXPECT_EQ(std::get<Bytes>(r.calls[4].body), (Bytes{0, 2}));
}

TEST(CallRoadTest, OnlyACompleteHandshakeOfTheApplicationWithAnOpenTicketIsUpgraded) {
  Road r;
  const std::string ticket = r.road->issue("main", 1);
  const std::string used = r.road->issue("session-1", 1);
  {
    UniqueFd first = connect_to(r.listener->road_port());
    ASSERT_EQ(handshake(first.get(), r.path(used), kOrigin, kUpgrade), 101);
  }
  const std::string revoked = r.road->issue("session-3", 1);
  r.road->revoke("session-3");  // its document went
  const std::string replaced = r.road->issue("session-4", 1);
  (void)r.road->issue("session-4", 2);  // the window's next document

  // A half request holds its own connection only.
  UniqueFd half = connect_to(r.listener->road_port());
  send_all(half.get(), "GET " + r.path(ticket) + " HTTP/1.1\r\nOrigin: " + kOrigin + "\r\n");

  struct Case {
    const char* name;
    std::string path;
    std::string origin;
    std::string headers;
  };
  const Case cases[] = {
      {"another origin", r.path(ticket), "http://evil.localhost", kUpgrade},
      {"origin with a port", r.path(ticket), "http://app.localhost:80", kUpgrade},
      {"no origin", r.path(ticket), "", kUpgrade},
      {"no ticket", r.path(""), kOrigin, kUpgrade},
      {"a ticket never given", r.path(ticket + "0"), kOrigin, kUpgrade},
      {"a ticket already used", r.path(used), kOrigin, kUpgrade},
      {"a ticket of a document that went", r.path(revoked), kOrigin, kUpgrade},
      {"a ticket of the window's previous document", r.path(replaced), kOrigin, kUpgrade},
      {"no upgrade asked", r.path(ticket), kOrigin, ""},
      {"no handshake key", r.path(ticket), kOrigin,
       "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"},
      {"another protocol version", r.path(ticket), kOrigin,
       std::string("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\n") +
           "Sec-WebSocket-Key: " + kKey + "\r\n"},
  };
  for (const auto& c : cases) {
    UniqueFd fd = connect_to(r.listener->road_port());
    EXPECT_EQ(handshake(fd.get(), c.path, c.origin, c.headers), 404) << c.name;
  }
  // None of those used up the open ticket.
  UniqueFd fd = connect_to(r.listener->road_port());
  ASSERT_EQ(handshake(fd.get(), r.path(ticket), kOrigin, kUpgrade), 101);
  send_all(fd.get(), client_frame(1, "1 echo\n{}"));
  EXPECT_EQ(server_frame(fd.get()).payload, "1 j\n{\"label\":\"main\",\"page\":1}");
}

TEST(CallRoadTest, AnotherUsersSocketIsRefusedEvenWithTheTicket) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Road r;
  const std::string ticket = r.road->issue("main", 1);
  const std::uint16_t port = r.listener->road_port();
  const pid_t child = fork();
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    // The connection is closed unanswered.
    UniqueFd fd = connect_to(port);
    _exit(handshake(fd.get(), "/calls/" + ticket, kOrigin, kUpgrade) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The refusal did not use the ticket up.
  UniqueFd fd = connect_to(port);
  EXPECT_EQ(handshake(fd.get(), "/calls/" + ticket, kOrigin, kUpgrade), 101);
}

TEST(CallRoadTest, TheConnectionEndsWithItsDocumentAndItsTicketOpensNoOther) {
  Road r;
  const std::string ticket = r.road->issue("main", 1);
  UniqueFd fd = connect_to(r.listener->road_port());
  ASSERT_EQ(handshake(fd.get(), r.path(ticket), kOrigin, kUpgrade), 101);
  send_all(fd.get(), client_frame(1, "1 echo\n{}"));
  EXPECT_EQ(server_frame(fd.get()).opcode, 1);

  r.road->revoke("main");                       // the window navigated
  EXPECT_EQ(server_frame(fd.get()).opcode, 8);  // the close frame
  EXPECT_EQ(server_frame(fd.get()).opcode, -1);
  UniqueFd again = connect_to(r.listener->road_port());
  EXPECT_EQ(handshake(again.get(), r.path(ticket), kOrigin, kUpgrade), 404);

  // A frame without an id has nobody to answer: it ends the connection too.
  const std::string next = r.road->issue("main", 2);
  UniqueFd second = connect_to(r.listener->road_port());
  ASSERT_EQ(handshake(second.get(), r.path(next), kOrigin, kUpgrade), 101);
  send_all(second.get(), client_frame(1, "no id here"));
  EXPECT_EQ(server_frame(second.get()).opcode, 8);
}

TEST(CallRoadTest, AFrameWithAnIdIsAnsweredUnderItAndTheConnectionGoesOn) {
  Road r;
  const std::string ticket = r.road->issue("chat", 3);
  UniqueFd fd = connect_to(r.listener->road_port());
  ASSERT_EQ(handshake(fd.get(), r.path(ticket), kOrigin, kUpgrade), 101);
  const std::string unreadable =
      "e\nAppel illisible : la trame doit commencer par la ligne « <numéro> <commande> »";
  struct Case {
    const char* name;
    int opcode;
    std::string frame;
    std::string reply;
    std::optional<std::string> command;  // the call handed on, none when the frame was refused
  };
  const Case cases[] = {
      {"an empty name", 1, "4 \n{}", "4 j\n{\"label\":\"chat\",\"page\":3}", ""},
      {"no line after the head", 1, "6 echo", "6 " + unreadable, std::nullopt},
      {"no name after the id", 1, "7\n{}", "7 " + unreadable, std::nullopt},
      {"raw bytes with no head line", 2, "8 echo", "8 " + unreadable, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::size_t before = [&] {
      std::lock_guard lock(r.mutex);
      return r.calls.size();
    }();
    send_all(fd.get(), client_frame(c.opcode, c.frame));
    const Frame got = server_frame(fd.get());
    // The echo's JSON reply in a text frame, a refusal's error in a binary one.
    EXPECT_EQ(got.opcode, c.command ? 1 : 2) << c.name;
    EXPECT_EQ(got.payload, c.reply) << c.name;
    std::lock_guard lock(r.mutex);
    if (c.command) {
      ASSERT_EQ(r.calls.size(), before + 1) << c.name;
      EXPECT_EQ(r.calls.back().command, *c.command) << c.name;
    } else {
      EXPECT_EQ(r.calls.size(), before) << c.name;
    }
  }
  // A normal call over the same connection.
  send_all(fd.get(), client_frame(1, "9 echo\n{}"));
  EXPECT_EQ(server_frame(fd.get()).payload, "9 j\n{\"label\":\"chat\",\"page\":3}");
  EXPECT_EQ(r.road->open_connections(), 1u);
}

// The program hands a document a fresh ticket when its connection ends by itself; not when the
// program closed it (the document went, or the road stops).
TEST(CallRoadTest, AConnectionThatEndsByItselfIsReportedWithItsWindowAndDocument) {
  FakeClock clock;
  auto started = LoopbackListener::start(kOrigin, clock);
  ASSERT_TRUE(started) << started.error().text;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::uint64_t>> closed;
  auto road = std::make_shared<CallRoad>(
      [](RoadCall, CallRoad::Reply reply) {
        reply(Answer{true, Json(), ""});
      },
      [&](const std::string& label, std::uint64_t page) {
        std::lock_guard lock(mutex);
        closed.emplace_back(label, page);
        changed.notify_all();
      });
  (*started)->open_call_road(road);
  // The road takes a connection over once its handshake's answer went out.
  auto until_open = [&road](std::size_t n) {
    for (int i = 0; i < 1000 && road->open_connections() != n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return road->open_connections() == n;
  };

  // The page's socket closes.
  UniqueFd page = connect_to((*started)->road_port());
  ASSERT_EQ(handshake(page.get(), "/calls/" + road->issue("session-1", 4), kOrigin, kUpgrade), 101);
  page.reset();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !closed.empty(); }));
    EXPECT_EQ(closed, (std::vector<std::pair<std::string, std::uint64_t>>{{"session-1", 4}}));
  }
  ASSERT_TRUE(until_open(0));

  // The document went: not reported.
  UniqueFd revoked = connect_to((*started)->road_port());
  ASSERT_EQ(handshake(revoked.get(), "/calls/" + road->issue("main", 7), kOrigin, kUpgrade), 101);
  ASSERT_TRUE(until_open(1));
  road->revoke("main");
  EXPECT_EQ(server_frame(revoked.get()).opcode, 8);
  ASSERT_TRUE(until_open(0));
  std::lock_guard lock(mutex);
  EXPECT_EQ(closed.size(), 1u);
}

// Another account's connections get nothing; this account's clients that send their headers or
// their body one byte a second are closed past their deadlines; the windows' roads have slots of
// their own and outlive those deadlines. An intake upload is answered throughout.
TEST(CallRoadTest, NeitherAnotherAccountNorASlowClientHoldsTheListener) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  Road r;
  const std::uint16_t port = r.listener->port();
  std::atomic<std::size_t> taken{0};
  const std::string intake = r.listener->open_intake("main", 1, [&](Bytes b, IntakeDone done) {
    taken += b.size();
    done({});
  });
  const std::string intake_path = intake.substr(intake.find("/intake/"));
  auto upload = [&](std::uint64_t at, std::string_view body) {
    UniqueFd fd = connect_to(port);
    send_all(fd.get(), "POST " + intake_path + "?at=" + std::to_string(at) +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + kOrigin +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                           std::string(body));
    // Far below the 10 s after which an idle connection would have freed a slot anyway.
    return status_within(fd.get(), seconds(5));
  };
  const std::string slow_headers = "GET /reply/x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  const std::string slow_body = "POST " + intake_path + "?at=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                "Origin: " + kOrigin + "\r\nContent-Length: 1000\r\n\r\n";

  if (geteuid() == 0) {
    // Forty connections of another account, more than the listener has slots: each is closed at
    // once, whatever it sends.
    const pid_t child = fork();
    if (child == 0) {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
      std::vector<UniqueFd> fds;
      for (int i = 0; i < 40; ++i) {
        fds.push_back(connect_to(port));
        send_all(fds.back().get(), i % 2 == 0 ? slow_headers : slow_body);
      }
      for (const auto& fd : fds) {
        if (!ended_within(fd.get(), seconds(5))) _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another account's connection was kept";
  }

  // Eight windows' roads, then slow clients of this account in every slot but one.
  std::vector<UniqueFd> roads;
  for (int i = 0; i < 8; ++i) {
    roads.push_back(connect_to(r.listener->road_port()));
    ASSERT_EQ(handshake(roads.back().get(), r.path(r.road->issue("w" + std::to_string(i), 1)),
                        kOrigin, kUpgrade),
              101);
  }
  Trickle trickle;
  std::vector<int> slow;
  slow.push_back(trickle.add(port, slow_body));
  for (unsigned i = 1; i + 1 < LoopbackListener::kConnectionLimit; ++i) {
    slow.push_back(trickle.add(port, slow_headers));
  }
  EXPECT_EQ(upload(0, "abc"), 204) << "the roads took the intakes' slots";

  // The last slot too: the slow clients go once past their deadlines.
  slow.push_back(trickle.add(port, slow_headers));
  r.clock.advance(LoopbackListener::kHeaderDeadline + seconds(1));
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_TRUE(ended_as_time_passes(slow[i], r.clock, seconds(5))) << "slow client " << i;
  }
  EXPECT_EQ(upload(3, "de"), 204);
  EXPECT_EQ(taken.load(), 5u);

  // The roads stay, and carry calls.
  for (std::size_t i = 0; i < roads.size(); ++i) {
    send_all(roads[i].get(), client_frame(1, "1 echo\n{}"));
    EXPECT_EQ(server_frame(roads[i].get()).payload,
              "1 j\n{\"label\":\"w" + std::to_string(i) + "\",\"page\":1}");
  }
}

// A page that floods its own connection holds only itself: past kMaxInFlight calls under way,
// each frame is answered busy at once; once replies come, calls go through again, and another
// window's connection is served throughout.
// A road whose "hold" calls wait for the test's reply; the others answer their window's label.
struct HoldingRoad {
  FakeClock clock;
  std::unique_ptr<LoopbackListener> listener;
  std::mutex mutex;
  std::vector<CallRoad::Reply> held;
  std::shared_ptr<CallRoad> road;

  HoldingRoad() {
    auto started = LoopbackListener::start(kOrigin, clock);
    EXPECT_TRUE(started) << started.error().text;
    listener = std::move(*started);
    road = std::make_shared<CallRoad>([this](RoadCall call, CallRoad::Reply reply) {
      if (call.command == "hold") {
        std::lock_guard lock(mutex);
        held.push_back(std::move(reply));
        return;
      }
      reply(Answer{true, Json(call.label), ""});
    });
    listener->open_call_road(road);
  }
  ~HoldingRoad() {
    {
      std::lock_guard lock(mutex);
      held.clear();
    }
    road.reset();
    listener.reset();
  }
  // A connection of window `label`, past its handshake (an invalid descriptor when refused).
  UniqueFd open(const std::string& label) {
    UniqueFd fd = connect_to(listener->road_port());
    if (handshake(fd.get(), "/calls/" + road->issue(label, 1), kOrigin, kUpgrade) != 101) return {};
    return fd;
  }
  std::size_t held_count() {
    std::lock_guard lock(mutex);
    return held.size();
  }
};

TEST(CallRoadTest, CallsInFlightAreBoundedPerConnection) {
  HoldingRoad r;
  auto& mutex = r.mutex;
  auto& held = r.held;
  UniqueFd flood = r.open("main");
  ASSERT_TRUE(flood);
  UniqueFd other = r.open("chat");
  ASSERT_TRUE(other);

  const std::size_t limit = CallRoad::kMaxInFlight;
  std::string frames;
  for (std::size_t id = 1; id <= limit + 8; ++id) {
    frames += client_frame(1, std::to_string(id) + " hold\n{}");
  }
  send_all(flood.get(), frames);
  // The eight past the bound, answered at once, in order.
  for (std::size_t id = limit + 1; id <= limit + 8; ++id) {
    EXPECT_EQ(server_frame(flood.get()).payload,
              std::to_string(id) + " e\n" + std::string(CallRoad::kBusy));
  }
  send_all(other.get(), client_frame(1, "1 echo\n{}"));
  EXPECT_EQ(server_frame(other.get()).payload, "1 j\n\"chat\"");

  // One reply given, and one dropped unsent: two places free.
  std::vector<CallRoad::Reply> replies;
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(held.size(), limit);
    replies.swap(held);
  }
  replies[0](Answer{true, Json(1), ""});
  EXPECT_EQ(server_frame(flood.get()).payload, "1 j\n1");
  replies.erase(replies.begin(), replies.begin() + 2);
  send_all(flood.get(), client_frame(1, "100 hold\n{}") + client_frame(1, "101 hold\n{}") +
                            client_frame(1, "102 hold\n{}"));
  EXPECT_EQ(server_frame(flood.get()).payload, "102 e\n" + std::string(CallRoad::kBusy));
  std::lock_guard lock(mutex);
  EXPECT_EQ(held.size(), 2u);
}

// Calls made for technicians hold at most their share of a connection, and one technician at most
// its own: with every such place taken, the page's own calls and the person's are still served.
TEST(CallRoadTest, TechniciansCallsLeaveThePagesOwnAndThePersonsTheirShare) {
  HoldingRoad r;
  UniqueFd fd = r.open("main");
  ASSERT_TRUE(fd);
  const auto held_count = [&r] { return r.held_count(); };
  std::uint64_t next_id = 1;
  // Sends `count` calls with `body` and gives how many were refused at once (the others held).
  const auto send_calls = [&](std::size_t count, const std::string& body) {
    const std::size_t before = held_count();
    std::string frames;
    std::uint64_t first = next_id;
    for (std::size_t i = 0; i < count; ++i) {
      frames += client_frame(1, std::to_string(next_id++) + " hold\n" + body);
    }
    send_all(fd.get(), frames);
    std::size_t refused = 0;
    // The refusals come at once; the held calls show up in the handler meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (held_count() + refused - before < count && std::chrono::steady_clock::now() < end) {
      pollfd p{fd.get(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const Frame frame = server_frame(fd.get());
      EXPECT_TRUE(frame.payload.ends_with(" e\n" + std::string(CallRoad::kBusy))) << frame.payload;
      EXPECT_GE(std::stoull(frame.payload), first);
      ++refused;
    }
    return refused;
  };
  constexpr std::size_t kOne = CallRoad::kOneTechnicianInFlight;
  constexpr std::size_t kAll = CallRoad::kTechniciansInFlight;
  const std::string alice = R"({"id":"term-1","requester":"account:alice"})";
  const std::string bob = R"({"requester":"peer:2"})";
  struct Step {
    const char* who;
    const std::string* body;
    std::size_t sent;
    std::size_t refused;
  };
  const std::string own = "{}";
  const std::string person = R"({"path":"/home"})";
  const std::string not_a_text = R"({"requester":7})";
  const Step steps[] = {
      {"one technician past its own bound", &alice, kOne + 4, 4},
      {"another technician past what is left of theirs", &bob, kOne, kOne - (kAll - kOne)},
      {"the page's own calls", &own, 2, 0},
      {"the person's calls", &person, 2, 0},
      {"a requester that is no text is not a technician's", &not_a_text, 1, 0},
      {"a technician still refused", &alice, 1, 1},
      {"the page's own up to the connection's bound", &own, CallRoad::kMaxInFlight - kAll - 5 + 1,
       1},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(send_calls(step.sent, *step.body), step.refused) << step.who;
  }
  EXPECT_EQ(held_count(), CallRoad::kMaxInFlight);

  // A technician's answered call gives its place back to that technician.
  {
    std::lock_guard lock(r.mutex);
    r.held.front()(Answer{true, Json(nullptr), ""});
  }
  EXPECT_EQ(server_frame(fd.get()).payload, "1 j\nnull");
  EXPECT_EQ(send_calls(1, alice), 0u);
}

// A ticket its document did not open is reported for renewal after kFirstRenewal, then after
// twice as long for each further unopened ticket of that document, up to kLastRenewal; a ticket
// opened, or a new document, starts over.
TEST(CallRoadTest, AnUnopenedTicketIsRenewedAfterADelayThatDoubles) {
  std::vector<std::pair<std::string, std::uint64_t>> renewed;
  std::shared_ptr<CallRoad> road;
  road = std::make_shared<CallRoad>([](RoadCall, CallRoad::Reply) {},
                                    [&](const std::string& label, std::uint64_t page) {
                                      renewed.emplace_back(label, page);
                                      (void)road->issue(label, page);  // as the program does
                                    });
  (void)road->issue("main", 1);
  std::uint64_t now = 1000;
  road->renew_unclaimed(now);  // sees the ticket
  // The times after which each renewal comes: 5, 10, 20, 40, then 60 s at most.
  for (const std::uint64_t delay_s : {5, 10, 20, 40, 60, 60}) {
    const std::size_t before = renewed.size();
    now += delay_s * 1000 - 1;
    road->renew_unclaimed(now);
    EXPECT_EQ(renewed.size(), before) << "renewed before " << delay_s << " s";
    now += 1;
    road->renew_unclaimed(now);
    ASSERT_EQ(renewed.size(), before + 1) << "not renewed after " << delay_s << " s";
    EXPECT_EQ(renewed.back(), (std::pair<std::string, std::uint64_t>{"main", 1}));
    road->renew_unclaimed(now);  // sees the fresh ticket
  }

  // The window's next document starts at the first delay again.
  (void)road->issue("main", 2);
  road->renew_unclaimed(now);
  now += 5000;
  road->renew_unclaimed(now);
  EXPECT_EQ(renewed.back(), (std::pair<std::string, std::uint64_t>{"main", 2}));

  // A ticket opened is not renewed; the document's next ticket starts over too.
  renewed.clear();
  std::string ticket = road->issue("chat", 1);
  road->renew_unclaimed(now);
  std::string label;
  std::uint64_t page = 0;
  // "main" still waits; "chat" opens its ticket.
  ASSERT_TRUE(road->claim(ticket, label, page));
  now += 60000;
  road->renew_unclaimed(now);
  for (const auto& r : renewed) EXPECT_NE(r.first, "chat");
  renewed.clear();
  (void)road->issue("chat", 1);
  road->renew_unclaimed(now);
  road->renew_unclaimed(now + 5000);
  EXPECT_NE(
      std::find(renewed.begin(), renewed.end(), std::pair<std::string, std::uint64_t>{"chat", 1}),
      renewed.end());
}

// The windows' roads have a door of their own: with every slot of the other door held by this
// account's clients, a window (a page reloaded meanwhile) still opens its road; and each door
// serves its own requests alone.
TEST(CallRoadTest, TheRoadsDoorIsFreeWhileTheOtherDoorIsFull) {
  Road r;
  std::vector<UniqueFd> held;
  for (unsigned i = 0; i < LoopbackListener::kConnectionLimit; ++i) {
    held.push_back(connect_to(r.listener->port()));
    send_all(held.back().get(), "GET /reply/x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  UniqueFd fd = connect_to(r.listener->road_port());
  ASSERT_EQ(handshake(fd.get(), r.path(r.road->issue("main", 2)), kOrigin, kUpgrade), 101);
  send_all(fd.get(), client_frame(1, "1 echo\n{}"));
  EXPECT_EQ(server_frame(fd.get()).payload, "1 j\n{\"label\":\"main\",\"page\":2}");

  held.clear();
  const std::string ticket = r.road->issue("chat", 1);
  UniqueFd wrong_door = connect_to(r.listener->port());
  EXPECT_EQ(handshake(wrong_door.get(), r.path(ticket), kOrigin, kUpgrade), 404)
      << "a road opened at the replies' door";
  const std::string reply = r.listener->offer(Bytes{1});
  UniqueFd reply_at_roads = connect_to(r.listener->road_port());
  EXPECT_EQ(handshake(reply_at_roads.get(), reply.substr(reply.find("/reply/")), kOrigin), 404)
      << "a reply served at the roads' door";
  // Neither used up its ticket.
  UniqueFd right = connect_to(r.listener->road_port());
  EXPECT_EQ(handshake(right.get(), r.path(ticket), kOrigin, kUpgrade), 101);
}

}  // namespace
}  // namespace framework
