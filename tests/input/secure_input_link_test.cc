#include "input/secure_input_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "input/testing/fake_hid_services.h"
#include "platform/testing/fake_clock.h"
#include "support/temp_dir.h"

using namespace input;
using std::chrono::milliseconds;

namespace {

std::string u32le(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

std::string reply_bytes(std::string_view magic, std::uint32_t status) {
  return std::string(magic) + u32le(status);
}

bool read_exact(int fd, std::string& out, std::size_t n) {
  out.resize(n);
  std::size_t have = 0;
  while (have < n) {
    const ssize_t r = ::recv(fd, out.data() + have, n - have, 0);
    if (r <= 0) return false;
    have += static_cast<std::size_t>(r);
  }
  return true;
}

bool read_u32(int fd, std::string& raw, std::uint32_t& v) {
  std::string b;
  if (!read_exact(fd, b, 4)) return false;
  raw += b;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
  return true;
}

bool read_field(int fd, std::string& raw) {
  std::uint32_t len = 0;
  std::string b;
  if (!read_u32(fd, raw, len) || !read_exact(fd, b, len)) return false;
  raw += b;
  return true;
}

// The helper's side of the socket, in this process: greets every connection's hello and answers
// each event frame as the test says, recording what it read.
class HelperServer {
 public:
  struct Answer {
    std::string bytes = reply_bytes("TLIO", 0);
    milliseconds delay{0};
    // No reply at all until the test ends.
    bool withheld = false;
  };
  // Called for each event frame's JSON text; the hello is always accepted.
  std::function<Answer(const std::string&)> answer = [](const std::string&) { return Answer{}; };
  // Writes replies without reading anything, until the test ends.
  bool never_reads = false;

  explicit HelperServer(const std::filesystem::path& folder) {
    const auto path = folder / "TessalineProSecureInput";
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~HelperServer() {
    done_.set_value();
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }

  int connections() {
    std::lock_guard lock(mu_);
    return connections_;
  }
  std::vector<std::string> hellos() {
    std::lock_guard lock(mu_);
    return hellos_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  void run() {
    for (;;) {
      UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) return;
      {
        std::lock_guard lock(mu_);
        ++connections_;
      }
      serve(fd.get());
    }
  }

  void serve(int fd) {
    if (never_reads) {
      const std::string replies = [] {
        std::string all;
        for (int i = 0; i < 512; ++i) all += reply_bytes("TLIO", 0);
        return all;
      }();
      EXPECT_EQ(::send(fd, replies.data(), replies.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(replies.size()));
      done_future_.wait();
      return;
    }
    std::string hello;
    std::string magic;
    std::string expiry;
    if (!read_exact(fd, magic, 4)) return;
    hello += magic;
    if (!read_field(fd, hello) || !read_exact(fd, expiry, 8)) return;
    hello += expiry;
    if (!read_field(fd, hello) || !read_field(fd, hello)) return;
    {
      std::lock_guard lock(mu_);
      hellos_.push_back(hello);
    }
    if (!send_all(fd, reply_bytes("TLIO", 0))) return;
    for (;;) {
      std::string raw;
      std::string json;
      std::uint32_t len = 0;
      if (!read_u32(fd, raw, len) || !read_exact(fd, json, len)) return;
      {
        std::lock_guard lock(mu_);
        events_.push_back(json);
      }
      const Answer a = answer(json);
      if (a.withheld) {
        done_future_.wait();
        return;
      }
      if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
      if (!send_all(fd, a.bytes)) return;
    }
  }

  static bool send_all(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  UniqueFd listener_;
  std::promise<void> done_;
  std::shared_future<void> done_future_ = done_.get_future().share();
  std::mutex mu_;
  int connections_ = 0;
  std::vector<std::string> hellos_;
  std::vector<std::string> events_;
  std::thread thread_;
};

std::string own_executable() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

class SecureInputLinkTest : public testing::Test {
 protected:
  SecureInputServer server_identity() {
    SecureInputServer s;
    s.pipes = {dir_.path(), ::geteuid()};
    // The helper of these tests is this very process.
    s.expected_image = own_executable();
    s.own_session = std::nullopt;
    return s;
  }
  std::unique_ptr<SocketSecureInputLink> make_link(SecureInputServer s, SecureInputLimits limits = {}) {
    return std::make_unique<SocketSecureInputLink>(std::move(s), clock_, [this] {
      ++keys_drawn_;
      supervisor_pipe::JitTrailer key = key_;
      if (!key.session_id.empty()) key.request_id = "r-" + std::to_string(keys_drawn_);
      return key;
    }, limits);
  }

  TempDir dir_;
  FakeClock clock_;
  supervisor_pipe::JitTrailer key_{"sess-1", 1'700'000'600'000, "", "proof"};
  int keys_drawn_ = 0;
};

const MouseEvent kClick = Click{MouseButton::Left};

}  // namespace

TEST(SecureInputJson, EveryVariantInItsCompactForm) {
  struct Case {
    SecureInputMessage message;
    std::string_view json;
  };
  const Case kCases[] = {
      {MouseEvent{Move{-3, 7}}, R"({"Mouse":{"Move":{"dx":-3,"dy":7}}})"},
      {MouseEvent{MoveAbsolute{1920, 0}}, R"({"Mouse":{"MoveAbsolute":{"x":1920,"y":0}}})"},
      {MouseEvent{ButtonDown{MouseButton::Left}}, R"({"Mouse":{"ButtonDown":{"button":"Left"}}})"},
      {MouseEvent{ButtonUp{MouseButton::Right}}, R"({"Mouse":{"ButtonUp":{"button":"Right"}}})"},
      {MouseEvent{Click{MouseButton::Middle}}, R"({"Mouse":{"Click":{"button":"Middle"}}})"},
      {MouseEvent{DoubleClick{MouseButton::Left}},
       R"({"Mouse":{"DoubleClick":{"button":"Left"}}})"},
      {MouseEvent{Wheel{-120}}, R"({"Mouse":{"Wheel":{"delta":-120}}})"},
      {MouseEvent{HWheel{2147483647}}, R"({"Mouse":{"HWheel":{"delta":2147483647}}})"},
      {KeyboardEvent{KeyDown{13}}, R"({"Key":{"KeyDown":{"key_code":13}}})"},
      {KeyboardEvent{KeyUp{254}}, R"({"Key":{"KeyUp":{"key_code":254}}})"},
      {KeyboardEvent{KeyPress{1}}, R"({"Key":{"KeyPress":{"key_code":1}}})"},
      {KeyboardEvent{Char{{U'é'}}}, R"({"Key":{"Char":{"character":"é"}}})"},
      {KeyboardEvent{Char{{U'"'}}}, R"({"Key":{"Char":{"character":"\""}}})"},
      {KeyboardEvent{Text{"a\"b\\c\n\x01€😀"}},
       R"({"Key":{"Text":{"text":"a\"b\\c\n\u0001€😀"}}})"},
      {ReleaseAll{}, R"("ReleaseAll")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    auto json = secure_input_json(c.message);
    ASSERT_TRUE(json) << json.error().text;
    EXPECT_EQ(*json, c.json);
  }
  auto bad = secure_input_json(KeyboardEvent{Text{"\xff"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Injection sur le bureau sécurisé refusée.");
}

TEST(SecureInputHello, GoldenBytes) {
  const std::string want = std::string("TLI1") + u32le(2) + "s1" +
                           std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) + u32le(3) + "r-0" +
                           u32le(1) + "P";
  EXPECT_EQ(secure_input_hello({"s1", 0x0102030405060708, "r-0", "P"}), want);
  EXPECT_EQ(secure_input_hello({}), std::string("TLI1") + u32le(0) + std::string(8, '\0') +
                                        u32le(0) + u32le(0));
}

TEST(SecureInputServerCheck, EveryTestMustHold) {
  const SecureInputServerFacts good{0, "/opt/tlp/tlp-supervisor", "/opt/tlp/./tlp-supervisor",
                                    true, std::nullopt, "3"};
  struct Case {
    std::string_view name;
    std::function<void(SecureInputServerFacts&)> change;
    bool genuine;
  };
  const Case kCases[] = {
      {"system service beside us", [](auto&) {}, true},
      {"server in our session", [](auto& f) { f.session = "3"; }, true},
      {"server in another session", [](auto& f) { f.session = "4"; }, false},
      {"server session unreadable", [](auto& f) { f.session_readable = false; }, false},
      {"socket of another owner", [](auto& f) { f.socket_owner = 1000; }, false},
      {"socket owner unknown", [](auto& f) { f.socket_owner.reset(); }, false},
      {"server elsewhere", [](auto& f) { f.image = "/tmp/tlp-supervisor"; }, false},
      {"server binary replaced", [](auto& f) { f.image = "/opt/tlp/tlp-supervisor (deleted)"; },
       false},
      {"server image unknown", [](auto& f) { f.image.reset(); }, false},
      {"own image unknown", [](auto& f) { f.expected_image.reset(); }, false},
      {"both empty", [](auto& f) { f.image = ""; f.expected_image = ""; }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SecureInputServerFacts facts = good;
    c.change(facts);
    EXPECT_EQ(secure_input_server_genuine(facts, 0), c.genuine);
  }
}

TEST_F(SecureInputLinkTest, HelloThenEventsOnOneConnection) {
  HelperServer helper(dir_.path());
  auto link = make_link(server_identity());
  EXPECT_EQ(link->deliver(kClick), RouteOutcome::delivered());
  EXPECT_EQ(link->deliver(KeyboardEvent{Text{"mot de passe é"}}), RouteOutcome::delivered());
  EXPECT_EQ(helper.connections(), 1);
  ASSERT_EQ(helper.hellos().size(), 1u);
  EXPECT_EQ(helper.hellos()[0], secure_input_hello({"sess-1", 1'700'000'600'000, "r-1", "proof"}));
  EXPECT_EQ(helper.events(), (std::vector<std::string>{R"({"Mouse":{"Click":{"button":"Left"}}})",
                                                       R"({"Key":{"Text":{"text":"mot de passe é"}}})"}));
  // A request ID is drawn for every event, reused connection or not.
  EXPECT_EQ(keys_drawn_, 2);
}

TEST_F(SecureInputLinkTest, ReuseRule) {
  HelperServer helper(dir_.path());
  auto link = make_link(server_identity());
  ASSERT_EQ(link->deliver(kClick), RouteOutcome::delivered());
  clock_.advance(milliseconds(27'900));
  ASSERT_EQ(link->deliver(kClick), RouteOutcome::delivered());
  EXPECT_EQ(helper.connections(), 1);
  clock_.advance(milliseconds(28'000));
  ASSERT_EQ(link->deliver(kClick), RouteOutcome::delivered());
  EXPECT_EQ(helper.connections(), 2);
  // The grant re-armed with another expiry: a new connection with its own hello.
  key_.expires_at_ms += 60'000;
  ASSERT_EQ(link->deliver(kClick), RouteOutcome::delivered());
  EXPECT_EQ(helper.connections(), 3);
  ASSERT_EQ(helper.hellos().size(), 3u);
  EXPECT_EQ(helper.hellos()[2], secure_input_hello({"sess-1", 1'700'000'660'000, "r-4", "proof"}));
}

TEST_F(SecureInputLinkTest, RefusedRepliesCloseTheConnection) {
  struct Case {
    std::string_view name;
    std::string reply;
  };
  const Case kCases[] = {
      {"status 1", reply_bytes("TLIO", 1)},
      {"another pipe's magic", reply_bytes("TLSO", 0)},
      {"short reply", "TLIO"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    HelperServer helper(dir.path());
    bool first = true;
    helper.answer = [&](const std::string&) {
      HelperServer::Answer a;
      if (std::exchange(first, false)) a.bytes = c.reply;
      return a;
    };
    SecureInputServer s = server_identity();
    s.pipes.folder = dir.path();
    SecureInputLimits limits;
    limits.reply = milliseconds(100);
    auto link = make_link(s, limits);
    EXPECT_EQ(link->deliver(kClick),
              RouteOutcome::refused("Injection sur le bureau sécurisé refusée."));
    EXPECT_EQ(link->deliver(kClick), RouteOutcome::delivered());
    EXPECT_EQ(helper.connections(), 2);
  }
}

TEST_F(SecureInputLinkTest, ReplyWaitIsLongerForText) {
  // Text is answered after four times the wait of other events, and well within its own; the
  // click after it is never answered, so its short wait runs out however slow the machine is.
  HelperServer helper(dir_.path());
  helper.answer = [](const std::string& json) {
    HelperServer::Answer a{reply_bytes("TLIO", 0), milliseconds(200)};
    a.withheld = json.find("lent") == std::string::npos;
    return a;
  };
  SecureInputLimits limits;
  limits.reply = milliseconds(50);
  limits.text_reply = milliseconds(60'000);
  auto link = make_link(server_identity(), limits);
  EXPECT_EQ(link->deliver(KeyboardEvent{Text{"lent"}}), RouteOutcome::delivered());
  EXPECT_EQ(link->deliver(kClick),
            RouteOutcome::refused("Injection sur le bureau sécurisé refusée."));
}

TEST_F(SecureInputLinkTest, ServerThatNeverReadsTimesOutTheWrite) {
  HelperServer helper(dir_.path());
  helper.never_reads = true;
  SecureInputLimits limits;
  limits.write = milliseconds(100);
  auto link = make_link(server_identity(), limits);
  std::string text;
  for (int i = 0; i < 1024; ++i) text += "😀";
  // Far more than the socket's buffer holds.
  RouteOutcome last = RouteOutcome::delivered();
  for (int i = 0; i < 500 && last == RouteOutcome::delivered(); ++i) {
    last = link->deliver(KeyboardEvent{Text{text}});
  }
  EXPECT_EQ(last, RouteOutcome::refused("Canal d'entrée sécurisé indisponible (délai dépassé)."));
}

TEST_F(SecureInputLinkTest, ServerChecks) {
  HelperServer helper(dir_.path());
  SecureInputServer elsewhere = server_identity();
  elsewhere.expected_image = (dir_.path() / "tlp-supervisor").string();
  SecureInputServer other_uid = server_identity();
  other_uid.pipes.server_uid = ::geteuid() + 1;
  for (SecureInputServer s : {elsewhere, other_uid}) {
    auto link = make_link(s);
    EXPECT_EQ(link->deliver(kClick),
              RouteOutcome::refused("Helper d'entrée sécurisé non authentifié."));
  }
  EXPECT_TRUE(helper.hellos().empty());
}

TEST_F(SecureInputLinkTest, MissingHelperIsUnavailableAfterTheOpenDeadline) {
  auto link = make_link(server_identity());
  EXPECT_EQ(link->deliver(kClick), RouteOutcome::refused("Helper d'entrée sécurisé indisponible."));
  const auto sleeps = clock_.sleeps();
  ASSERT_FALSE(sleeps.empty());
  EXPECT_EQ(sleeps.front(), milliseconds(5));
  EXPECT_GE(sleeps.size(), 300u);
}

TEST_F(SecureInputLinkTest, OversizeHelloKeyIsRefusedBeforeTheHello) {
  HelperServer helper(dir_.path());
  auto link = make_link(server_identity());
  key_.session_id = std::string(129, 's');
  EXPECT_EQ(link->deliver(kClick),
            RouteOutcome::refused("Injection sur le bureau sécurisé refusée."));
  key_.session_id = "sess-1";
  key_.proof = std::string(513, 'p');
  EXPECT_EQ(link->deliver(kClick),
            RouteOutcome::refused("Injection sur le bureau sécurisé refusée."));
  EXPECT_TRUE(helper.hellos().empty());
  key_.proof = std::string(512, 'p');
  EXPECT_EQ(link->deliver(kClick), RouteOutcome::delivered());
}

TEST_F(SecureInputLinkTest, ReleaseAllAndReturnToTheUserDesktop) {
  HelperServer helper(dir_.path());
  auto link = make_link(server_identity());
  link->release_all();
  EXPECT_EQ(helper.connections(), 0);

  FakeDesktopProbe desktop;
  desktop.now = DesktopClass::SecureDesktop;
  SecureInputRouter router(desktop, *link);
  ASSERT_EQ(router.route(kClick), RouteOutcome::delivered());
  desktop.now = DesktopClass::LocalDesktop;
  EXPECT_EQ(router.route(kClick), RouteOutcome::inject_locally());
  desktop.now = DesktopClass::SecureDesktop;
  ASSERT_EQ(router.route(KeyboardEvent{KeyPress{13}}), RouteOutcome::delivered());
  EXPECT_EQ(helper.connections(), 2);
  EXPECT_EQ(helper.hellos().size(), 2u);

  router.release_all();
  router.release_all();
  EXPECT_EQ(helper.events().back(), R"("ReleaseAll")");
  EXPECT_EQ(helper.events().size(), 3u);
  EXPECT_EQ(helper.connections(), 2);
}
