// The loopback listener over real HTTP (libcurl as the client, so the Origin header can be forged
// as a foreign page's would be): each byte reply once, to the application's origin and with the
// key only; the intakes' bodies in order only.
#include "framework/chromium/loopback_listener.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/testing/fake_clock.h"

namespace framework {
namespace {

constexpr const char* kOrigin = "http://app.localhost";
// Two file systems the intakes' bodies are written to.
constexpr IntakeDestination kHome = 1;
constexpr IntakeDestination kFrozen = 2;

struct Got {
  long status = 0;
  std::string body;
  std::string allow_origin;  // Access-Control-Allow-Origin, empty when absent
  std::string content_type;
};

std::size_t append_body(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::size_t read_header(char* data, std::size_t size, std::size_t n, void* out) {
  const std::string line(data, size * n);
  std::string lower = line;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto& got = *static_cast<Got*>(out);
  for (auto [name, field] : {std::pair{std::string_view("access-control-allow-origin: "), &got.allow_origin},
                             std::pair{std::string_view("content-type: "), &got.content_type}}) {
    if (!lower.starts_with(name)) continue;
    auto value = line.substr(name.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    *field = value;
  }
  return size * n;
}

// GET, or POST with `body` (as the browser sends a call on), with `origin` unless empty.
Got request(const std::string& url, const std::string& origin, const std::string* body = nullptr,
            long time_limit_s = 0) {
  Got got;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, time_limit_s);
  curl_slist* headers = nullptr;
  if (!origin.empty()) headers = curl_slist_append(headers, ("Origin: " + origin).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &read_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &got);
  if (body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &got.status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return got;
}

std::string without_key(const std::string& address) { return address.substr(0, address.find('?')); }

// An intake address "…/intake/<key>/<ticket>" with the key's last character changed, or without
// the key.
std::string with_other_key(std::string address) {
  const auto slash = address.rfind('/');
  address[slash - 1] = address[slash - 1] == '0' ? '1' : '0';
  return address;
}
std::string without_intake_key(const std::string& address) {
  const auto slash = address.rfind('/');
  return address.substr(0, address.rfind('/', slash - 1)) + address.substr(slash);
}

TEST(LoopbackListenerTest, ServesEachReplyOnceToTheApplicationOriginWithTheKey) {
  FakeClock clock;
  auto listener = LoopbackListener::start(kOrigin, clock);
  ASSERT_TRUE(listener) << listener.error().text;
  auto& l = **listener;

  const std::string address = l.offer(Bytes{0, 1, 255});
  EXPECT_TRUE(address.starts_with("http://127.0.0.1:" + std::to_string(l.port()) + "/reply/"));
  const Got first = request(address, kOrigin);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, std::string("\x00\x01\xff", 3));
  EXPECT_EQ(first.allow_origin, kOrigin);

  // The call's own body travels along when the browser continues the call here.
  const std::string call_body = R"({"displayId":0})";
  const Got posted = request(l.offer(Bytes{}), kOrigin, &call_body);
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, "");
  EXPECT_EQ(l.served(), 2u);

  // What gets nothing: an empty 404 with no CORS header, so no page can read even that.
  const std::string fresh = l.offer(Bytes{7});
  std::string other_key = fresh;
  other_key.back() = other_key.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string url;
    std::string origin;
  };
  const Case cases[] = {
      {"reused address", address, kOrigin},
      {"no key", without_key(fresh), kOrigin},
      {"another key", other_key, kOrigin},
      {"another origin", fresh, "http://evil.localhost"},
      {"origin with a port", fresh, "http://app.localhost:80"},
      {"no origin", fresh, ""},
      {"unknown ticket", without_key(fresh) + "x" + fresh.substr(fresh.find('?')), kOrigin},
  };
  for (const auto& c : cases) {
    const Got got = request(c.url, c.origin);
    EXPECT_EQ(got.status, 404) << c.name;
    EXPECT_EQ(got.body, "") << c.name;
    EXPECT_EQ(got.allow_origin, "") << c.name;
  }
  // None of those used up the fresh reply.
  EXPECT_EQ(request(fresh, kOrigin).body, "\x07");
  EXPECT_EQ(l.served(), 3u);
}

// A page's script continued here: its own headers, once, with the page's Origin or none (a
// request for a script of the page's own origin may carry none).
TEST(LoopbackListenerTest, ServesAnAssetOnceWithItsHeadersWithOrWithoutTheOrigin) {
  FakeClock clock;
  auto listener = LoopbackListener::start(kOrigin, clock);
  ASSERT_TRUE(listener) << listener.error().text;
  auto& l = **listener;
  const auto script = std::make_shared<const Bytes>(Bytes{'l', 'e', 't'});
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Access-Control-Allow-Origin", kOrigin}, {"Content-Type", "text/javascript"}};
  for (const std::string& origin : {std::string(kOrigin), std::string()}) {
    SCOPED_TRACE(origin);
    const std::string address = l.offer_asset(script, headers, "page");
    EXPECT_EQ(request(address, "http://evil.localhost").status, 404);
    const Got got = request(address, origin);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "let");
    EXPECT_EQ(got.content_type, "text/javascript");
    EXPECT_EQ(got.allow_origin, kOrigin);
    EXPECT_EQ(request(address, origin).status, 404);
    EXPECT_EQ(request(without_key(l.offer_asset(script, headers, "page")), origin).status, 404);
  }
  EXPECT_EQ(l.served(), 0u);  // no call's reply among them
}

TEST(LoopbackListenerTest, AReplyNeverFetchedIsForgottenAfterItsLifetime) {
  FakeClock clock;
  auto listener = LoopbackListener::start(kOrigin, clock);
  ASSERT_TRUE(listener) << listener.error().text;
  const std::string kept = (*listener)->offer(Bytes{1});
  const std::string dropped = (*listener)->offer(Bytes{2});
  clock.advance(LoopbackListener::kTicketLifetime - std::chrono::milliseconds(1));
  EXPECT_EQ(request(kept, kOrigin).body, "\x01");
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(request(dropped, kOrigin).status, 404);
}

// The bodies an intake took at once, in order; `refuse` makes the next one fail with that text.
struct Taken {
  std::vector<std::string> bodies;
  std::optional<std::string> refuse;
  IntakeHandler handler() {
    return [this](Bytes bytes, IntakeDone done) {
      if (refuse) return done(fail(*std::exchange(refuse, std::nullopt)));
      bodies.emplace_back(bytes.begin(), bytes.end());
      done({});
    };
  }
};

// An intake whose bodies are written by the test, when it likes, as to a destination that stopped
// answering: each body's `done` waits here, in order.
struct Parked {
  std::mutex mutex;
  std::condition_variable came;
  std::deque<IntakeDone> ends;
  std::vector<std::string> bodies;
  IntakeHandler handler() {
    return [this](Bytes bytes, IntakeDone done) {
      std::lock_guard lock(mutex);
      bodies.emplace_back(bytes.begin(), bytes.end());
      ends.push_back(std::move(done));
      came.notify_all();
    };
  }
  // The `done` of the next body, once it came; null when none came within ten seconds.
  IntakeDone next() {
    std::unique_lock lock(mutex);
    if (!came.wait_for(lock, std::chrono::seconds(10), [this] { return !ends.empty(); })) {
      return nullptr;
    }
    IntakeDone done = std::move(ends.front());
    ends.pop_front();
    return done;
  }
};

TEST(LoopbackListenerTest, AnIntakeTakesTheApplicationsBodiesInOrderOnly) {
  FakeClock clock;
  auto listener = LoopbackListener::start(kOrigin, clock);
  ASSERT_TRUE(listener) << listener.error().text;
  auto& l = **listener;
  // Each handler writes into its own record, which outlives the listener's use of it.
  Taken taken, other_taken, session_taken;
  const std::string address = l.open_intake("main", kHome, taken.handler());
  EXPECT_TRUE(address.starts_with("http://127.0.0.1:" + std::to_string(l.port()) + "/intake/"));
  const std::string other = l.open_intake("main", kHome, other_taken.handler());
  EXPECT_NE(other, address);

  const std::string abc = "abc", de = "de", big(LoopbackListener::kMaxIntakeBody + 1, 'x');
  struct Case {
    const char* name;
    std::string url;
    std::string origin;
    const std::string* body;
    long status;
    std::string answer;  // what the page reads: the error text, or nothing
    std::string allow_origin;
  };
  const Case cases[] = {
      {"first body", address + "?at=0", kOrigin, &abc, 204, "", kOrigin},
      {"the same body again", address + "?at=0", kOrigin, &abc, 400,
       "Envoi refusé : il commence à l'octet 0, attendu 3", kOrigin},
      {"a body ahead of its place", address + "?at=5", kOrigin, &de, 400,
       "Envoi refusé : il commence à l'octet 5, attendu 3", kOrigin},
      {"no offset", address, kOrigin, &de, 400,
       "Envoi refusé : position « at » absente ou invalide", kOrigin},
      {"an offset that is no number", address + "?at=3x", kOrigin, &de, 400,
       "Envoi refusé : position « at » absente ou invalide", kOrigin},
      {"too large at once", address + "?at=3", kOrigin, &big, 400,
       "Envoi refusé : 16777217 octets, au plus 16777216 à la fois", kOrigin},
      {"another origin", address + "?at=3", "http://evil.localhost", &de, 404, "", ""},
      {"no origin", address + "?at=3", "", &de, 404, "", ""},
      {"a ticket never given", address + "x?at=3", kOrigin, &de, 404, "", ""},
      {"another key", with_other_key(address) + "?at=3", kOrigin, &de, 404, "", ""},
      {"no key", without_intake_key(address) + "?at=3", kOrigin, &de, 404, "", ""},
      {"asking whether it has room", address, kOrigin, nullptr, 204, "", kOrigin},
      {"asking from another origin", address, "http://evil.localhost", nullptr, 404, "", ""},
      {"the next body", address + "?at=3", kOrigin, &de, 204, "", kOrigin},
  };
  for (const auto& c : cases) {
    const Got got = request(c.url, c.origin, c.body);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body, c.answer) << c.name;
    EXPECT_EQ(got.allow_origin, c.allow_origin) << c.name;
  }
  EXPECT_EQ(taken.bodies, (std::vector<std::string>{"abc", "de"}));

  // The handler's refusal reaches the page, and the body does not count.
  taken.refuse = "Écriture impossible : No space left on device (os error 28)";
  const Got refused = request(address + "?at=5", kOrigin, &abc);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Écriture impossible : No space left on device (os error 28)");
  EXPECT_EQ(request(address + "?at=5", kOrigin, &abc).status, 204);

  // Closed, by its address or with its window's others: refused from then on.
  l.close_intake(address);
  EXPECT_EQ(request(address + "?at=8", kOrigin, &de).status, 404);
  const std::string session = l.open_intake("session-1", kHome, session_taken.handler());
  l.close_intakes_of("main");
  EXPECT_EQ(request(other + "?at=0", kOrigin, &de).status, 404);
  EXPECT_EQ(request(session + "?at=0", kOrigin, &de).status, 204);
  EXPECT_EQ(taken.bodies, (std::vector<std::string>{"abc", "de", "abc"}));
  EXPECT_EQ(session_taken.bodies, std::vector<std::string>{"de"});
  EXPECT_TRUE(other_taken.bodies.empty());
}

// A body whose destination does not answer holds its own request only: while it is being written,
// the listener answers another intake, a byte reply and an asset, refuses the held intake's next
// body, and its guard leaves the held request alone however long the write takes. Once the write
// ends, its request gets its answer, a refusal too, and the intake goes on where it stood.
TEST(LoopbackListenerTest, ABodyBeingWrittenHoldsOnlyItsOwnRequest) {
  FakeClock clock;
  auto listener = LoopbackListener::start(kOrigin, clock);
  ASSERT_TRUE(listener) << listener.error().text;
  auto& l = **listener;
  Parked parked;
  Taken other_taken;
  const std::string held = l.open_intake("main", kHome, parked.handler());
  const std::string other = l.open_intake("main", kHome, other_taken.handler());
  const std::string abc = "abc", de = "de";
  const std::vector<std::pair<std::string, std::string>> asset_headers = {
      {"Access-Control-Allow-Origin", kOrigin}, {"Content-Type", "text/javascript"}};

  struct Ending {
    const char* name;
    Result<void> taken;
    long status;
    std::string answer;
    std::uint64_t next;  // where the intake's next body starts then
  };
  const Ending endings[] = {
      {"written", {}, 204, "", 3},
      {"refused by its writer", fail("Écriture impossible : Input/output error (os error 5)"), 400,
       "Écriture impossible : Input/output error (os error 5)", 3},
      {"written after the refusal", {}, 204, "", 6},
  };
  std::uint64_t at = 0;
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    auto post = std::async(std::launch::async, [&, at] {
      return request(held + "?at=" + std::to_string(at), kOrigin, &abc, 60);
    });
    IntakeDone done = parked.next();
    ASSERT_TRUE(done) << "the body never reached its handler";

    EXPECT_EQ(request(other + "?at=" + std::to_string(other_taken.bodies.size() * 2), kOrigin, &de)
                  .status,
              204);
    const Got reply = request(l.offer(Bytes{5}), kOrigin);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "\x05");
    const auto script = std::make_shared<const Bytes>(Bytes{'l', 'e', 't'});
    EXPECT_EQ(request(l.offer_asset(script, asset_headers, "page"), "").body, "let");
    for (const std::uint64_t early : {at, at + 3}) {
      const Got refused = request(held + "?at=" + std::to_string(early), kOrigin, &de);
      EXPECT_EQ(refused.status, 400);
      EXPECT_EQ(refused.body, "Envoi refusé : le précédent est encore en cours d'écriture");
    }
    // Long past every deadline of the guard's, which ticks four times a second meanwhile.
    clock.advance(LoopbackListener::kHeaderDeadline + LoopbackListener::kBodyGrace +
                  std::chrono::minutes(1));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(post.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "answered before its write ended";

    done(e.taken);
    const Got answer = post.get();
    EXPECT_EQ(answer.status, e.status);
    EXPECT_EQ(answer.body, e.answer);
    EXPECT_EQ(answer.allow_origin, kOrigin);
    at = e.next;
  }
  EXPECT_EQ(parked.bodies, (std::vector<std::string>{"abc", "abc", "abc"}));
  EXPECT_EQ(other_taken.bodies, (std::vector<std::string>{"de", "de", "de"}));
}

// The bodies being written to a destination that does not answer keep fewer of the browser's
// requests than it sends at once: with kBodiesPerDestination of them being written, that
// destination's next body is answered 503 at once and nothing of it is taken, while another
// destination's body, a byte reply and an asset are served; once one write ends, the refused
// intake's body is taken from where it stood.
TEST(LoopbackListenerTest, AStalledDestinationKeepsFewOfTheBrowsersRequests) {
  FakeClock clock;
  auto listener = LoopbackListener::start(kOrigin, clock);
  ASSERT_TRUE(listener) << listener.error().text;
  auto& l = **listener;
  Parked parked;
  Taken home;
  const std::string abc = "abc";
  std::vector<std::future<Got>> held;
  std::vector<IntakeDone> ends;
  for (std::size_t i = 0; i < LoopbackListener::kBodiesPerDestination; ++i) {
    const std::string address = l.open_intake("main", kFrozen, parked.handler());
    held.push_back(std::async(std::launch::async, [address, &abc] {
      return request(address + "?at=0", kOrigin, &abc, 60);
    }));
    ends.push_back(parked.next());
    ASSERT_TRUE(ends.back()) << "body " << i << " never reached its handler";
  }
  const std::string refused = l.open_intake("session-1", kFrozen, parked.handler());
  const std::string other = l.open_intake("session-1", kHome, home.handler());
  // Turned away, and told so when it asks for room, which costs no body.
  for (const std::string* body : {&abc, static_cast<const std::string*>(nullptr)}) {
    const Got busy = request(body != nullptr ? refused + "?at=0" : refused, kOrigin, body);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body,
              "Envoi différé : 2 envois attendent déjà l'écriture sur ce disque, réessayez");
    EXPECT_EQ(busy.allow_origin, kOrigin);
  }
  EXPECT_EQ(request(other, kOrigin).status, 204);
  EXPECT_EQ(request(other + "?at=0", kOrigin, &abc).status, 204);
  EXPECT_EQ(request(other + "?at=3", kOrigin, &abc).status, 204);
  EXPECT_EQ(parked.bodies.size(), LoopbackListener::kBodiesPerDestination);
  EXPECT_EQ(home.bodies, (std::vector<std::string>{"abc", "abc"}));
  EXPECT_EQ(request(l.offer(Bytes{5}), kOrigin).body, "\x05");
  const auto script = std::make_shared<const Bytes>(Bytes{'l', 'e', 't'});
  EXPECT_EQ(request(l.offer_asset(script, {}, "page"), "").body, "let");

  // A write refused by its writer ends too, and leaves room for the body turned away.
  ends.front()(fail("Écriture impossible : Input/output error (os error 5)"));
  EXPECT_EQ(held.front().get().status, 400);
  EXPECT_EQ(request(refused, kOrigin).status, 204);
  auto retried = std::async(std::launch::async,
                            [&refused, &abc] { return request(refused + "?at=0", kOrigin, &abc); });
  IntakeDone retried_end = parked.next();
  ASSERT_TRUE(retried_end) << "the body turned away never reached its handler";
  retried_end({});
  EXPECT_EQ(retried.get().status, 204);
  for (std::size_t i = 1; i < ends.size(); ++i) {
    ends[i]({});
    EXPECT_EQ(held[i].get().status, 204);
  }
  EXPECT_EQ(parked.bodies.size(), LoopbackListener::kBodiesPerDestination + 1);
}

// Stopped while a body is being written: the listener goes without waiting for the write, the
// body's request ends unanswered, and the write's end, when it comes, finds nothing to answer.
TEST(LoopbackListenerTest, StoppingDoesNotWaitForABodyBeingWritten) {
  FakeClock clock;
  auto listener = LoopbackListener::start(kOrigin, clock);
  ASSERT_TRUE(listener) << listener.error().text;
  Parked parked;
  const std::string held = (*listener)->open_intake("main", kHome, parked.handler());
  const std::string abc = "abc";
  auto post =
      std::async(std::launch::async, [&] { return request(held + "?at=0", kOrigin, &abc, 60); });
  IntakeDone done = parked.next();
  ASSERT_TRUE(done) << "the body never reached its handler";
  listener->reset();
  EXPECT_EQ(post.get().status, 0);
  done({});
}

// Connections that send part of a request and close must not keep the listener's slots: after
// more of them than it has slots, a fresh connection still gets its reply, long before the
// connection time-out that would otherwise free them.
TEST(LoopbackListenerTest, HalfRequestsLeftByTheirClientsHoldNoSlot) {
  FakeClock clock;
  auto listener = LoopbackListener::start(kOrigin, clock);
  ASSERT_TRUE(listener) << listener.error().text;
  auto& l = **listener;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(l.port());
  constexpr std::string_view kHalf = "GET /reply/x HTTP/1.1\r\nHost: 127.0.0.1\r\nOri";
  for (int i = 0; i < 40; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::send(fd, kHalf.data(), kHalf.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(kHalf.size()));
    ::close(fd);
  }
  // Well below the 30 s the half requests used to hold their slots, well above any wait a
  // loaded machine adds to a request served at once.
  const Got got = request(l.offer(Bytes{9}), kOrigin, nullptr, 20);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "\x09");
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  return fd;
}

// With every slot taken by connections of this account, a fresh one is not closed: it waits,
// and is answered once a slot frees.
TEST(LoopbackListenerTest, AFreshConnectionWaitsForAFreeSlot) {
  FakeClock clock;
  auto listener = LoopbackListener::start(kOrigin, clock);
  ASSERT_TRUE(listener) << listener.error().text;
  auto& l = **listener;
  constexpr std::string_view kHalf = "GET /reply/x HTTP/1.1\r\nHost: 127.0.0.1\r\nOri";
  std::vector<int> held;
  for (unsigned i = 0; i < LoopbackListener::kConnectionLimit; ++i) {
    held.push_back(connect_to(l.port()));
    ASSERT_EQ(::send(held.back(), kHalf.data(), kHalf.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(kHalf.size()));
  }
  const std::string address = l.offer(Bytes{7});
  auto got = std::async(std::launch::async, [&] { return request(address, kOrigin, nullptr, 20); });
  // Not an assertion of time (the library's own idle time-out frees slots too, on a machine slow
  // enough): the request most likely waits at the door when the slot frees.
  (void)got.wait_for(std::chrono::milliseconds(500));
  ::close(held.back());
  held.pop_back();
  const Got answer = got.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "\x07");
  for (int fd : held) ::close(fd);
}

// Another account at the door: its connection is reset, the listener reads as contested for a
// while, and an asset offered and still not fetched after its patience is taken back and its page
// named. This account's own connections contest nothing.
TEST(LoopbackListenerTest, AnotherAccountContestsTheListenerAndStalledAssetsAreTakenBack) {
  FakeClock clock;
  auto listener = LoopbackListener::start(kOrigin, clock);
  ASSERT_TRUE(listener) << listener.error().text;
  auto& l = **listener;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> stalled;
  l.on_stalled_assets([&](std::vector<std::string> holders) {
    std::lock_guard lock(mutex);
    stalled.insert(stalled.end(), holders.begin(), holders.end());
    changed.notify_all();
  });
  auto script = std::make_shared<const Bytes>(Bytes{'x'});
  const std::string waiting = l.offer_asset(script, {}, "page-1");
  EXPECT_EQ(request(l.offer(Bytes{1}), kOrigin).status, 200);
  EXPECT_FALSE(l.contested()) << "this account's own connection";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";

  const std::uint16_t port = l.port();
  const pid_t child = fork();
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    const int fd = connect_to(port);
    char c = 0;
    // Reset: the read ends with an error or the end, never with an answer.
    _exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another account's connection was answered";
  for (int i = 0; i < 1000 && !l.contested(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(l.contested());
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(stalled.empty()) << "an asset taken back before its patience ran out";
  }

  clock.advance(LoopbackListener::kAssetPatience);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !stalled.empty(); }));
    EXPECT_EQ(stalled, std::vector<std::string>{"page-1"});
  }
  EXPECT_EQ(request(waiting, kOrigin).status, 404) << "the stalled asset was still served";
  clock.advance(LoopbackListener::kContestedFor);
  EXPECT_FALSE(l.contested());
}

}  // namespace
}  // namespace framework
