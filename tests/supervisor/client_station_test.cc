// The client-station identity, status and operations: files of a machine data folder of the
// test's own, the request mapping on an in-memory pipe, and the commands against the stub.
#include "supervisor/client_station.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/base64.h"
#include "shell/devtools_guard.h"
#include "shell/shell_app.h"
#include "supervisor/client_station_ops.h"
#include "supervisor/client_station_status.h"
#include "supervisor_pipe/supervisor_names.h"
#include "supervisor_pipe/testing/fake_pipe.h"
#include "supervisor_pipe/testing/frame_bytes.h"
#include "support/scoped_env.h"
#include "support/stub_supervisor_process.h"
#include "support/temp_dir.h"

namespace supervisor {
namespace {

namespace fs = std::filesystem;
using frame_bytes::text;
using frame_bytes::u32;
using framework::Json;

std::string base64url(std::string_view bytes) {
  std::string s = base64_encode(bytes);
  while (s.ends_with('=')) s.pop_back();
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

std::string jwt(std::string_view claims) {
  return base64url(R"({"alg":"HS256"})") + "." + base64url(claims) + ".sig";
}

// The enrolment files belong to this test's user, named the supervisor's for the test.
class EnrolmentFolder {
 public:
  EnrolmentFolder() {
    env_.set("TLP_MACHINE_DATA_DIR", dir_.path().c_str());
    env_.set("TLP_SUPERVISOR_UID", std::to_string(::geteuid()).c_str());
  }
  const fs::path& path() const { return dir_.path(); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    write_file(dir_ / name, content);
    ::chmod((dir_ / name).c_str(), mode);
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

const std::string kIdentity =
    R"({"machineId":"m-1","clientId":"c-1","apiUrl":"https://api","signalingUrl":"wss://sig",)"
    R"("machineToken":"a.b.c","enrolledAt":1700000000)";

TEST(ClientStationIdentity, ReadsOnlyAWellFormedIdentity) {
  struct Case {
    std::string_view name;
    std::string text;
    bool reads;
    bool revoked;
  };
  const Case kCases[] = {
      {"revoked missing", kIdentity + "}", true, false},
      {"revoked true, blanks around", " \r\n\t" + kIdentity + R"(,"revoked":true})" + "\n ", true,
       true},
      {"extra member of any kind", kIdentity + R"(,"other":{"x":[1,null]}})", true, false},
      {"enrolledAt with a fraction",
       R"({"machineId":"m","clientId":"c","apiUrl":"a",)"
       R"("signalingUrl":"s","machineToken":"t","enrolledAt":1.5})",
       false, false},
      {"enrolledAt in exponent form",
       R"({"machineId":"m","clientId":"c","apiUrl":"a",)"
       R"("signalingUrl":"s","machineToken":"t","enrolledAt":1e3})",
       false, false},
      {"enrolledAt negative",
       R"({"machineId":"m","clientId":"c","apiUrl":"a",)"
       R"("signalingUrl":"s","machineToken":"t","enrolledAt":-1})",
       false, false},
      {"enrolledAt above 2^64-1",
       R"({"machineId":"m","clientId":"c","apiUrl":"a","signalingUrl":)"
       R"("s","machineToken":"t","enrolledAt":18446744073709551616})",
       false, false},
      {"machineToken null",
       R"({"machineId":"m","clientId":"c","apiUrl":"a",)"
       R"("signalingUrl":"s","machineToken":null,"enrolledAt":1})",
       false, false},
      {"clientId twice", kIdentity + R"(,"clientId":"c-2"})", false, false},
      {"revoked null", kIdentity + R"(,"revoked":null})", false, false},
      {"apiUrl missing",
       R"({"machineId":"m","clientId":"c","signalingUrl":"s",)"
       R"("machineToken":"t","enrolledAt":1})",
       false, false},
      {"byte-order mark", "\xEF\xBB\xBF" + kIdentity + "}", false, false},
      {"text after the object", kIdentity + "} x", false, false},
      {"not an object", "[1]", false, false},
      {"not UTF-8", kIdentity + ",\"x\":\"\xFF\"}", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EnrolmentFolder folder;
    folder.write("client-station.json", c.text);
    const auto id = read_client_station_identity(folder.path());
    ASSERT_EQ(id.has_value(), c.reads);
    if (!id) continue;
    EXPECT_EQ(id->machine_id, "m-1");
    EXPECT_EQ(id->signaling_url, "wss://sig");
    EXPECT_EQ(id->machine_token, "a.b.c");
    EXPECT_EQ(id->enrolled_at, 1700000000u);
    EXPECT_EQ(id->revoked, c.revoked);
  }
}

TEST(ClientStationIdentity, OnlyTheSupervisorsOwnFile) {
  EnrolmentFolder folder;
  folder.write("client-station.json", kIdentity + "}");
  ASSERT_TRUE(read_client_station_identity(folder.path()));

  // Writable by group or others: anyone could have put the token there.
  for (mode_t mode : {0664, 0646}) {
    ::chmod((folder / "client-station.json").c_str(), mode);
    EXPECT_FALSE(read_client_station_identity(folder.path())) << std::oct << mode;
  }
  ::chmod((folder / "client-station.json").c_str(), 0644);

  // A link to the supervisor's own file is not followed.
  TempDir other;
  fs::rename(folder / "client-station.json", other / "real.json");
  fs::create_symlink(other / "real.json", folder / "client-station.json");
  EXPECT_FALSE(read_client_station_identity(folder.path()));
  fs::remove(folder / "client-station.json");

  // Another user's file.
  ScopedEnv env;
  env.set("TLP_SUPERVISOR_UID", std::to_string(::geteuid() + 1).c_str());
  folder.write("client-station.json", kIdentity + "}");
  EXPECT_FALSE(read_client_station_identity(folder.path()));
}

TEST(ClientStationStatus, TokenExpiry) {
  struct Case {
    std::string_view name;
    std::string token;
    std::optional<std::uint64_t> want;
  };
  const Case kCases[] = {
      {"exp", jwt(R"({"exp":1893456000,"sub":"x"})"), 1893456000},
      {"exp 0", jwt(R"({"exp":0})"), 0},
      {"exp at 2^64-1", jwt(R"({"exp":18446744073709551615})"), 18446744073709551615ull},
      {"padded payload", base64url("h") + "." + base64_encode(R"({"exp":7})") + ".s", 7},
      {"empty signature piece", base64url("h") + "." + base64url(R"({"exp":9})") + ".", 9},
      {"two pieces", base64url("h") + "." + base64url(R"({"exp":9})"), std::nullopt},
      {"fraction", jwt(R"({"exp":1.5})"), std::nullopt},
      {"exponent", jwt(R"({"exp":1e9})"), std::nullopt},
      {"negative", jwt(R"({"exp":-1})"), std::nullopt},
      {"text", jwt(R"({"exp":"1"})"), std::nullopt},
      {"missing", jwt(R"({"iat":1})"), std::nullopt},
      {"not an object", jwt("[1]"), std::nullopt},
      {"not JSON", jwt("exp"), std::nullopt},
      {"standard alphabet", "h." + base64_encode("\xfb\xff") + ".s", std::nullopt},
      {"non-zero trailing bits", "h.ab.s", std::nullopt},
      {"one symbol over", "h.abcde.s", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(token_expiry(c.token), c.want) << c.name;
}

TEST(ClientStationStatus, ReportsWhatTheFilesHold) {
  const std::string token = jwt(R"({"exp":1893456000})");
  const std::string identity =
      R"({"machineId":"m-1","clientId":"c-1","apiUrl":"https://api","signalingUrl":"wss://sig",)"
      R"("machineToken":")" +
      token + R"(","enrolledAt":5,"revoked":true})";
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> files;
    bool code_folder;
    std::string want;
  };
  const std::string absent =
      R"({"present":false,"machineId":null,"clientId":null,"apiUrl":null,"signalingUrl":null,)"
      R"("machineToken":null,"tokenExp":null,"revoked":false,)";
  const Case kCases[] = {
      {"nothing", {}, false, absent + R"("pendingCode":false,"pendingCodeError":null})"},
      {"only the code",
       {{"client-station-code", "X"}},
       false,
       absent + R"("pendingCode":true,"pendingCodeError":null})"},
      {"only the secret",
       {{"client-station-secret", "s"}},
       false,
       absent + R"("pendingCode":false,"pendingCodeError":null})"},
      {"a folder named as the code",
       {},
       true,
       absent + R"("pendingCode":false,"pendingCodeError":null})"},
      {"revoked identity",
       {{"client-station.json", identity}},
       false,
       R"({"present":true,"machineId":"m-1","clientId":"c-1","apiUrl":"https://api",)"
       R"("signalingUrl":"wss://sig","machineToken":")" +
           token +
           R"(","tokenExp":1893456000,"revoked":true,"pendingCode":false,"pendingCodeError":null})"},
      {"code error",
       {{"client-station-code-error", R"({"at":1,"code":"CODE_INVALID"})"}},
       false,
       absent + R"("pendingCode":false,"pendingCodeError":"CODE_INVALID"})"},
      {"code error in lower case",
       {{"client-station-code-error", R"({"code":"code_invalid"})"}},
       false,
       absent + R"("pendingCode":false,"pendingCodeError":null})"},
      {"code error with a blank",
       {{"client-station-code-error", R"({"code":" CODE_INVALID"})"}},
       false,
       absent + R"("pendingCode":false,"pendingCodeError":null})"},
      {"our own code is not the supervisor's",
       {{"client-station-code-error", R"({"code":"SERVICE_UNAVAILABLE"})"}},
       false,
       absent + R"("pendingCode":false,"pendingCodeError":null})"},
      {"code error not JSON",
       {{"client-station-code-error", "CODE_INVALID"}},
       false,
       absent + R"("pendingCode":false,"pendingCodeError":null})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EnrolmentFolder folder;
    for (const auto& [name, content] : c.files) folder.write(name, content);
    if (c.code_folder) fs::create_directory(folder / "client-station-code");
    EXPECT_EQ(client_station_status_of(folder.path()).dump(), c.want);
  }
}

TEST(ClientStationOperations, RequestsAndTheCodesTheyAnswer) {
  nlohmann::json enrol = operation_request("client_station_enroll");
  enrol["code"] = "";
  enrol["api_url"] = "https://api";
  enrol["signaling_url"] = "wss://sig";
  EXPECT_EQ(
      enrol.dump(),
      R"({"api_url":"https://api","code":"","op":"client_station_enroll","signaling_url":"wss://sig"})");

  struct Case {
    std::string_view name;
    std::vector<int> outcomes;
    std::string reply;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {"success", {0}, "PCR1" + u32(0) + text("ignored"), std::nullopt},
      {"a supervisor code", {0}, "PCR1" + u32(1) + text("CODE_INVALID"), "CODE_INVALID"},
      {"REVOKED", {0}, "PCR1" + u32(1) + text("REVOKED"), "REVOKED"},
      {"lower case", {0}, "PCR1" + u32(1) + text("code_invalid"), "SERVICE_UNAVAILABLE"},
      {"with a line break", {0}, "PCR1" + u32(1) + text("CODE_INVALID\n"), "SERVICE_UNAVAILABLE"},
      {"after a blank", {0}, "PCR1" + u32(1) + text(" CODE_INVALID"), "SERVICE_UNAVAILABLE"},
      {"empty text", {0}, "PCR1" + u32(1) + text(""), "SERVICE_UNAVAILABLE"},
      {"our own code from the supervisor",
       {0},
       "PCR1" + u32(1) + text("SERVICE_UNAVAILABLE"),
       "SERVICE_UNAVAILABLE"},
      {"wrong magic", {0}, "XXXX" + u32(0) + text(""), "SERVICE_UNAVAILABLE"},
      {"busy", {EAGAIN}, "", "SERVICE_UNAVAILABLE"},
      {"no supervisor", {}, "", "SERVICE_UNAVAILABLE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    supervisor_pipe::FakePipeConnector connector;
    connector.outcomes.assign(c.outcomes.begin(), c.outcomes.end());
    connector.stream->reply = c.reply;
    EXPECT_EQ(run_client_station_request(connector, operation_request("client_station_refresh")),
              c.want);
    if (!c.outcomes.empty() && c.outcomes[0] == 0) {
      EXPECT_EQ(connector.stream->written, "PCQ1" + text(R"({"op":"client_station_refresh"})"));
    }
  }
}

std::string show_async(shell::ShellApp& app, const std::string& command, Json body) {
  return shell::show(app.call_async(command, std::move(body)));
}

TEST(ClientStationOperations, EnrolmentThroughTheStub) {
  if (::geteuid() != 0) GTEST_SKIP() << "the pipe folder and the peer must be root's";
  StubEnvironment env;
  shell::ShellApp app;
  app.handle().manage(env.link());
  app.handle().manage(DevtoolsGuard{&shell::apply_devtools_guard});
  g_client_station = false;
  const std::string token = jwt(R"({"exp":1893456000})");
  const std::string identity =
      R"({"machineId":"m-1","clientId":"c-1","apiUrl":"https://api","signalingUrl":"wss://sig",)"
      R"("machineToken":")" +
      token + R"(","enrolledAt":5})";
  Json script = {
      {"pipes",
       {{supervisor_pipe::kPreloginConfigPipe,
         {{"replies", Json::array({{{"status", 1}, {"text", "CODE_INVALID"}},
                                   {{"status", 0}, {"files", {{"client-station.json", identity}}}},
                                   {{"status", 1}, {"text", "Ailleurs"}}})}}}}}};
  StubSupervisor stub({std::move(script), env.variables(), std::nullopt});

  EXPECT_EQ(show_async(app, "client_station_enroll", {{"code", "ABCD"}, {"apiUrl", "https://api"}}),
            "error command client_station_enroll missing required key signalingUrl");
  const Json args = {
      {"code", "ABCD-EFGH-JKMN-PQRS"}, {"apiUrl", "https://api"}, {"signalingUrl", "wss://sig"}};
  EXPECT_EQ(show_async(app, "client_station_enroll", args), "error CODE_INVALID");
  EXPECT_EQ(stub.wait_for("request")["fields"]["json"],
            nlohmann::json::parse(R"({"api_url":"https://api","code":"ABCD-EFGH-JKMN-PQRS",)"
                                  R"("op":"client_station_enroll","signaling_url":"wss://sig"})"));
  EXPECT_FALSE(g_client_station.load());  // a failure leaves the flag as it was

  EXPECT_EQ(show_async(app, "client_station_enroll", args), "ok null");
  EXPECT_TRUE(g_client_station.load());
  app.fake().drain();
  EXPECT_GE(
      std::count(app.window("main").ops.begin(), app.window("main").ops.end(), "disable_devtools"),
      1);
  const std::string status = shell::show(app.call("client_station_status"));
  EXPECT_NE(status.find(R"("present":true)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("tokenExp":1893456000)"), std::string::npos) << status;

  EXPECT_EQ(show_async(app, "client_station_refresh", Json::object()), "error SERVICE_UNAVAILABLE");
  g_client_station = false;
}

}  // namespace
}  // namespace supervisor
