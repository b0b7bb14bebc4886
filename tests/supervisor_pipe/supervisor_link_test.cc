// The supervisor link over real sockets, against the stub supervisor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "platform/named_event.h"
#include "platform/testing/fake_clock.h"
#include "supervisor_pipe/capabilities.h"
#include "supervisor_pipe/frame.h"
#include "supervisor_pipe/image_path.h"
#include "supervisor_pipe/pipe_client.h"
#include "supervisor_pipe/request_trailer.h"
#include "supervisor_pipe/socket_pipe.h"
#include "supervisor_pipe/supervisor_names.h"
#include "supervisor_pipe/supervisor_reply.h"
#include "support/run_process.h"
#include "support/stub_supervisor_process.h"

namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;
namespace names = supervisor_pipe;

constexpr unsigned kNobody = 65534;

// Short waits and limits, so that the failure paths take a fraction of a second.
supervisor_pipe::PipePolicy quick(supervisor_pipe::PipePolicy policy, std::string_view name = {}) {
  if (!name.empty()) policy.name = name;
  policy.wait_time = milliseconds(50);
  policy.io_limit = milliseconds(2000);
  return policy;
}

class SupervisorLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the pipe folder and the peer must be root's";
  }

  StubSupervisor start(json script = json::object(), std::optional<unsigned> uid = {}) {
    return StubSupervisor({std::move(script), env_.variables(), uid});
  }
  supervisor_pipe::SocketPipeConnector connector() {
    return supervisor_pipe::SocketPipeConnector({env_.pipe_dir(), 0}, clock_);
  }

  StubEnvironment env_;
  SystemClock clock_;
};

std::string script_request(const supervisor_pipe::JitTrailer& trailer,
                           supervisor_pipe::TrailerForm form) {
  std::string out = form == supervisor_pipe::TrailerForm::None        ? "TLQ1"
                    : form == supervisor_pipe::TrailerForm::WithProof ? "TLQ3"
                                                     : "TLQ2";
  supervisor_pipe::append_text(out, "viewer-1");
  supervisor_pipe::append_text(out, "powershell");
  supervisor_pipe::append_text(out, "Get-Date");
  supervisor_pipe::append_jit_trailer(out, trailer, form);
  return out;
}

std::string reboot_request(
    std::uint8_t safe_mode,
    const std::optional<supervisor_pipe::JitTrailer>& trailer = std::nullopt) {
  std::string out = trailer ? "RBQ2" : "RBQ1";
  supervisor_pipe::append_text(out, "v");
  supervisor_pipe::append_u8(out, safe_mode);
  if (trailer) supervisor_pipe::write_jit_grant_trailer(out, *trailer);
  return out;
}

}  // namespace

TEST_F(SupervisorLinkTest, OutputReplyAndDecodedRequest) {
  auto stub = start({{"pipes",
                      {{names::kRunScriptPipe,
                        {{"reply", {{"exit", -3}, {"stdout_hex", "61ff"}, {"stderr", "err"}}}}}}}});
  auto c = connector();
  auto pipe = supervisor_pipe::open_supervisor_pipe(c, quick(supervisor_pipe::kRunScriptPolicy));
  ASSERT_TRUE(pipe.has_value()) << pipe.error().text;
  const supervisor_pipe::JitTrailer trailer{"sess", 1'700'000'000'000, "18c-0", "preuve"};
  ASSERT_TRUE(supervisor_pipe::write_request_frame(
      **pipe, script_request(trailer, supervisor_pipe::TrailerForm::WithProof)));
  EXPECT_EQ(supervisor_pipe::read_output_reply(**pipe, "TLR1").value(),
            (supervisor_pipe::SupervisorOutputReply{-3, "a\uFFFD", "err"}));

  const json request = stub.wait_for("request");
  EXPECT_EQ(request["magic"], "TLQ3");
  EXPECT_EQ(request["fields"], json({{"viewer_id", "viewer-1"},
                                     {"shell", "powershell"},
                                     {"script", "Get-Date"},
                                     {"session_id", "sess"},
                                     {"expires_at", 1'700'000'000'000ull},
                                     {"request_id", "18c-0"},
                                     {"proof", "preuve"}}));
}

TEST_F(SupervisorLinkTest, StatusRepliesOfEveryStatusPipe) {
  struct Case {
    std::string_view pipe, magic, reply_magic;
    std::string request;
  };
  const std::string reboot = reboot_request(1, supervisor_pipe::JitTrailer{"s", 5, "r", "p"});
  std::string audit = "SAQ1";
  supervisor_pipe::append_u8(audit, 2);
  supervisor_pipe::append_text(audit, "v");
  supervisor_pipe::append_u8(audit, 1);
  supervisor_pipe::append_text(audit, "");
  supervisor_pipe::append_text(audit, "uac_approve");
  std::string hid = "HAQ1";
  supervisor_pipe::append_text(hid, "v");
  supervisor_pipe::append_u32(hid, 1);
  supervisor_pipe::append_u64(hid, 7);
  supervisor_pipe::append_u8(hid, 0);
  supervisor_pipe::append_text(hid, "a");
  std::string prelogin = "PCQ1";
  supervisor_pipe::append_text(prelogin, R"({"arm":false})");
  std::string uac = "TLAU";
  supervisor_pipe::append_text(uac, "v");
  const Case kCases[] = {
      {names::kRebootPipe, "RBQ2", "RBR1", reboot},
      {names::kSessionAuditPipe, "SAQ1", "SAR1", audit},
      {names::kHidAuditPipe, "HAQ1", "HAR1", hid},
      {names::kPreloginConfigPipe, "PCQ1", "PCR1", prelogin},
      {names::kApproveUacPipe, "TLAU", "TLAO", uac},
  };
  auto stub = start();
  auto c = connector();
  for (const auto& c_ : kCases) {
    SCOPED_TRACE(c_.pipe);
    ASSERT_EQ(stub.control(
                  {{"pipes", {{c_.pipe, {{"reply", {{"status", 4}, {"text", "non"}}}}}}}})["event"],
              "ack");
    auto pipe =
        supervisor_pipe::open_supervisor_pipe(c, quick(supervisor_pipe::kRebootPolicy, c_.pipe));
    ASSERT_TRUE(pipe.has_value()) << pipe.error().text;
    ASSERT_TRUE(supervisor_pipe::write_request_frame(**pipe, c_.request));
    EXPECT_EQ(supervisor_pipe::read_status_reply(**pipe, c_.reply_magic).value(),
              (supervisor_pipe::SupervisorStatusReply{4, "non"}));
    EXPECT_EQ(stub.wait_for("request")["magic"], c_.magic);
  }
}

TEST_F(SupervisorLinkTest, FullTrailerSendsAnOverlongProofEmpty) {
  auto stub = start();
  auto c = connector();
  auto pipe = supervisor_pipe::open_supervisor_pipe(c, quick(supervisor_pipe::kRebootPolicy));
  ASSERT_TRUE(pipe.has_value());
  const supervisor_pipe::JitTrailer trailer{"s", 5, "r", std::string(600, 'p')};
  ASSERT_TRUE(supervisor_pipe::write_request_frame(**pipe, reboot_request(0, trailer)));
  ASSERT_TRUE(supervisor_pipe::read_status_reply(**pipe, "RBR1").has_value());
  const json request = stub.wait_for("request");
  EXPECT_EQ(request["fields"]["proof"], "");
  EXPECT_EQ(request["fields"]["safe_mode"], 0);
}

TEST_F(SupervisorLinkTest, TransportFailures) {
  struct Case {
    std::string_view name;
    json reply;
    milliseconds limit;
    std::string want;
  };
  const Case kCases[] = {
      {"another pipe's magic", {{"magic", "RBR1"}}, milliseconds(2000), "magic réponse invalide"},
      {"oversize length", {{"oversize", true}}, milliseconds(2000), "trame trop volumineuse"},
      {"closed mid-reply",
       {{"stdout", "abcdef"}, {"close_after", 10}},
       milliseconds(2000),
       "pipe fermé (EOF)"},
      {"silence past the limit",
       {{"silent", true}},
       milliseconds(200),
       "ReadFile: Connection timed out (os error 110)"},
  };
  auto stub = start();
  auto c = connector();
  for (const auto& c_ : kCases) {
    SCOPED_TRACE(c_.name);
    ASSERT_EQ(
        stub.control({{"pipes", {{names::kRunScriptPipe, {{"replies", {c_.reply}}}}}}})["event"],
        "ack");
    supervisor_pipe::PipePolicy policy = quick(supervisor_pipe::kRunScriptPolicy);
    policy.io_limit = c_.limit;
    auto pipe = supervisor_pipe::open_supervisor_pipe(c, policy);
    ASSERT_TRUE(pipe.has_value());
    ASSERT_TRUE(supervisor_pipe::write_request_frame(
        **pipe, script_request({}, supervisor_pipe::TrailerForm::None)));
    auto reply = supervisor_pipe::read_output_reply(**pipe, "TLR1");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().text, c_.want);
  }
}

TEST_F(SupervisorLinkTest, ADelayedReplyWithinTheLimitArrives) {
  auto stub = start({{"pipes", {{names::kRebootPipe, {{"reply", {{"delay_ms", 100}}}}}}}});
  auto c = connector();
  auto pipe = supervisor_pipe::open_supervisor_pipe(c, quick(supervisor_pipe::kRebootPolicy));
  ASSERT_TRUE(pipe.has_value());
  ASSERT_TRUE(supervisor_pipe::write_request_frame(**pipe, reboot_request(0)));
  EXPECT_EQ(supervisor_pipe::read_status_reply(**pipe, "RBR1").value(),
            (supervisor_pipe::SupervisorStatusReply{0, ""}));
}

TEST_F(SupervisorLinkTest, BusyAndAbsentPipes) {
  auto stub = start({{"pipes",
                      {{names::kRunScriptPipe, {{"mode", "busy"}}},
                       {names::kRebootPipe, {{"mode", "absent"}}}}}});
  auto c = connector();
  auto busy = supervisor_pipe::open_supervisor_pipe(c, quick(supervisor_pipe::kRunScriptPolicy));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().text, supervisor_pipe::kRunScriptPolicy.busy_text);
  auto absent = supervisor_pipe::open_supervisor_pipe(c, quick(supervisor_pipe::kRebootPolicy));
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().text, supervisor_pipe::kRebootPolicy.not_listening_text);

  ASSERT_EQ(stub.control({{"pipes", {{names::kRebootPipe, {{"mode", "serve"}}}}}})["event"], "ack");
  EXPECT_TRUE(
      supervisor_pipe::open_supervisor_pipe(c, quick(supervisor_pipe::kRebootPolicy)).has_value());
}

TEST_F(SupervisorLinkTest, NoSupervisorAtAll) {
  auto c = connector();
  auto pipe = supervisor_pipe::open_supervisor_pipe(c, quick(supervisor_pipe::kInstallAppPolicy));
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().text, supervisor_pipe::kInstallAppPolicy.not_listening_text);
}

TEST_F(SupervisorLinkTest, ServerOfAnotherUidIsRefused) {
  auto stub = start({{"run_as_uid", kNobody}});
  auto c = connector();
  auto pipe = supervisor_pipe::open_supervisor_pipe(c, quick(supervisor_pipe::kRunScriptPolicy));
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().text,
            "Connexion à l'exécuteur SYSTEM impossible : serveur non authentifié (uid 65534, "
            "attendu 0)");
}

TEST_F(SupervisorLinkTest, PipeFolderOfAnotherUidIsRefused) {
  for (const auto& dir : {env_.pipe_dir(), env_.data_dir()}) {
    std::filesystem::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  }
  auto stub = start(json::object(), kNobody);
  auto c = connector();
  auto pipe = supervisor_pipe::open_supervisor_pipe(c, quick(supervisor_pipe::kRebootPolicy));
  ASSERT_FALSE(pipe.has_value());
  EXPECT_TRUE(pipe.error().text.starts_with(
      "Connexion au service de redémarrage impossible : dossier des pipes non sûr"))
      << pipe.error().text;
}

TEST_F(SupervisorLinkTest, ServerExecutableIsTheStubBesideTheHost) {
  auto stub = start();
  auto c = connector();
  auto pipe = supervisor_pipe::open_supervisor_pipe(c, quick(supervisor_pipe::kRebootPolicy));
  ASSERT_TRUE(pipe.has_value());
  const auto server = (*pipe)->server_process_id();
  ASSERT_EQ(server, static_cast<std::uint32_t>(stub.pid()));
  const auto image = supervisor_pipe::query_process_image_path(*server);
  ASSERT_TRUE(image.has_value());
  const auto expected = std::filesystem::path(kHostBinary).parent_path() / names::kExecutable;
  EXPECT_EQ(supervisor_pipe::normalize_image_path(*image),
            supervisor_pipe::normalize_image_path(expected.string()));
}

TEST_F(SupervisorLinkTest, CapabilityFilesOnDemand) {
  auto stub = start();
  EXPECT_FALSE(supervisor_pipe::supervisor_supports_jit_proof(env_.data_dir()));
  ASSERT_EQ(stub.control({{"files",
                           {{"supervisor-caps", supervisor_pipe::supervisor_caps_line() + "\r\n"},
                            {"uac-caps", "uac-jit=1 version=0.0.1\n"}}}})["event"],
            "ack");
  EXPECT_TRUE(supervisor_pipe::supervisor_supports_jit_proof(env_.data_dir()));
  EXPECT_FALSE(supervisor_pipe::uac_supports_jit(env_.data_dir()));
  ASSERT_EQ(stub.control({{"files", {{"supervisor-caps", nullptr}}}})["event"], "ack");
  EXPECT_FALSE(supervisor_pipe::supervisor_supports_jit_proof(env_.data_dir()));
  EXPECT_EQ(stub.control({{"files", {{"../escape", "x"}}}})["event"], "control_error");
}

TEST_F(SupervisorLinkTest, SasEventReachesTheStub) {
  {
    auto stub = start({{"sas_event", false}});
    auto missing = NamedEvent::open_existing(names::kSasEvent);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ENOENT);
  }
  auto stub = start();
  auto sas = NamedEvent::open_existing(names::kSasEvent);
  ASSERT_TRUE(sas.has_value()) << sas.error().text;
  ASSERT_TRUE(sas->set().has_value());
  EXPECT_FALSE(stub.wait_for("sas").is_null());
}

TEST_F(SupervisorLinkTest, HostShutdownEventEndsAWaiter) {
  auto stub = start();
  auto event = NamedEvent::create_or_open(names::kHostShutdownEvent, 0600);
  ASSERT_TRUE(event.has_value()) << event.error().text;
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return event->wait(stop.get_token()); });
  ASSERT_EQ(stub.control({{"set_event", names::kHostShutdownEvent}})["event"], "ack");
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiter.get().value());
}

TEST_F(SupervisorLinkTest, SecureInputHelloAndEvents) {
  auto stub = start(
      {{"pipes", {{names::kSecureInputPipe, {{"replies", {json::object(), {{"status", 1}}}}}}}}});
  auto c = connector();
  auto pipe = supervisor_pipe::open_supervisor_pipe(
      c, quick(supervisor_pipe::kRebootPolicy, names::kSecureInputPipe));
  ASSERT_TRUE(pipe.has_value());
  std::string hello = "TLI1";
  supervisor_pipe::write_jit_grant_trailer(hello, {"", 0, "", ""});
  ASSERT_TRUE(supervisor_pipe::write_request_frame(**pipe, hello));
  EXPECT_EQ(supervisor_pipe::read_reply_exact(**pipe, 8).value(), std::string("TLIO\0\0\0\0", 8));
  const std::string message = R"({"Key":{"KeyPress":{"key_code":65}}})";
  std::string event;
  supervisor_pipe::append_text(event, message);
  ASSERT_TRUE(supervisor_pipe::write_request_frame(**pipe, event));
  EXPECT_EQ(supervisor_pipe::read_reply_exact(**pipe, 8).value(), std::string("TLIO\1\0\0\0", 8));
  EXPECT_EQ(stub.wait_for("request")["magic"], "TLI1");
  EXPECT_EQ(stub.wait_for("secure_input")["message"], json::parse(message));
}

TEST_F(SupervisorLinkTest, SecureFramesAndCpuTemperature) {
  const json frame_reply = {{"frames", json::array({{{"width", 2}, {"height", 1}, {"fill", 7}}})}};
  json pipes;
  pipes[names::kSecureFramesPipe] = {{"reply", frame_reply}};
  pipes[names::kCpuTempPipe] = {{"reply", {{"temperature", 47.5}}}};
  auto stub = start({{"pipes", pipes}});
  auto c = connector();
  auto frames = supervisor_pipe::open_supervisor_pipe(
      c, quick(supervisor_pipe::kRebootPolicy, names::kSecureFramesPipe));
  ASSERT_TRUE(frames.has_value());
  std::string want = "TLPS";
  supervisor_pipe::append_u32(want, 2);
  supervisor_pipe::append_u32(want, 1);
  supervisor_pipe::append_u32(want, 8);
  want.append(8, '\7');
  EXPECT_EQ(supervisor_pipe::read_reply_exact(**frames, want.size()).value(), want);

  auto temp = supervisor_pipe::open_supervisor_pipe(
      c, quick(supervisor_pipe::kRebootPolicy, names::kCpuTempPipe));
  ASSERT_TRUE(temp.has_value());
  ASSERT_TRUE(supervisor_pipe::write_request_frame(**temp, "CTQ1"));
  EXPECT_EQ(supervisor_pipe::read_reply_exact(**temp, 9).value(),
            std::string("CTR1\x01\x00\x00\x3E\x42", 9));
}

TEST_F(SupervisorLinkTest, HostAsChildIsRelaunchedOnTheRelaunchCodes) {
  const json script = {{"host",
                        {{"program", "/bin/sh"},
                         {"args", {"-c", "exit 76"}},
                         {"relaunch_on", {75, 76, 77}},
                         {"max_runs", 3}}}};
  auto stub = start(script);
  for (int i = 1; i <= 3; ++i) {
    const json exit = stub.wait_for("host_exit");
    EXPECT_EQ(exit["run"], i);
    EXPECT_EQ(exit["code"], 76);
  }
  EXPECT_EQ(stub.finish(), 76);
}

TEST_F(SupervisorLinkTest, DefaultHostIsTheProgramBesideTheStub) {
  auto stub = start({{"host", {{"args", {"--tlp-secure-opt-in"}}}}});
  EXPECT_EQ(stub.wait_for("host_exit")["code"], 2) << "the host's usage error";
  EXPECT_EQ(stub.finish(), 2);
}
