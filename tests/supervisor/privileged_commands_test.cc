// The approved-script and install commands as the page calls them, on the asynchronous runtime,
// against the stub supervisor over real sockets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "command/audit_state.h"
#include "command/jit_grant.h"
#include "shell/shell_app.h"
#include "supervisor_pipe/cpu_temp.h"
#include "supervisor_pipe/supervisor_link.h"
#include "supervisor_pipe/supervisor_names.h"
#include "support/stub_supervisor_process.h"
#include "support/temp_dir.h"

namespace {

using framework::Json;
namespace names = supervisor_pipe;

// Waits (a short poll) until the runtime's task has answered.
std::string call_async(shell::ShellApp& app, const std::string& command, Json body) {
  auto pending = app.fake().call("main", command, std::move(body));
  for (int i = 0; i < 5000 && !*pending.answer; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!*pending.answer) return "no answer";
  return shell::show(**pending.answer);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const Json kScriptArgs = {{"viewerId", "viewer-9"}, {"shell", "bash"}, {"script", "uname -a"}};
const Json kInstallArgs = {{"viewerId", "viewer-9"},
                           {"source", "host_file"},
                           {"packageId", "/tmp/app.deb"},
                           {"sha256", ""},
                           {"mode", "Interactive"}};

class PrivilegedCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.handle().manage(env_.link()); }
  StubEnvironment env_;
  shell::ShellApp app_;
};

TEST_F(PrivilegedCommandsTest, ExpiredGrantSendsAndLogsNothing) {
  ASSERT_TRUE(app_.grant().arm(1, "sess", ""));
  EXPECT_EQ(call_async(app_, "run_approved_script", kScriptArgs),
            "error Accès JIT expiré — exécution de script suspendue.");
  EXPECT_EQ(call_async(app_, "install_approved_app", kInstallArgs),
            "error Accès JIT expiré — installation suspendue.");
  EXPECT_EQ(call_async(app_, "request_reboot", {{"viewerId", "v"}, {"safeMode", false}}),
            "error Accès JIT expiré — redémarrage suspendu.");
  EXPECT_EQ(call_async(app_, "approve_uac", {{"viewerId", "v"}}),
            "error Accès JIT expiré — approbation UAC suspendue.");
  EXPECT_FALSE(std::filesystem::exists(env_.data_dir() / "install-app.log"));
}

TEST_F(PrivilegedCommandsTest, MissingSupervisorAndArgumentErrors) {
  EXPECT_EQ(call_async(app_, "run_approved_script", {{"viewerId", "v"}, {"shell", "bash"}}),
            "error command run_approved_script missing required key script");
  EXPECT_EQ(call_async(app_, "install_approved_app",
                       {{"viewerId", "v"},
                        {"source", "s"},
                        {"packageId", std::string(8193, 'p')},
                        {"sha256", ""},
                        {"mode", "silent"}}),
            "error Paramètre d'installation trop volumineux.");
  // The refused request still left its line.
  EXPECT_NE(read_all(env_.data_dir() / "install-app.log")
                .find("install-app: viewer=v source=s mode=silent — requête émise\n"),
            std::string::npos);
}

TEST_F(PrivilegedCommandsTest, ScriptAndInstallReachTheStub) {
  if (::geteuid() != 0) GTEST_SKIP() << "the pipe folder and the peer must be root's";
  Json script = {
      {"pipes",
       {{names::kRunScriptPipe,
         {{"reply", {{"exit", -2}, {"stdout", "Linux\n"}, {"stderr", "warn"}}}}},
        {names::kInstallAppPipe, {{"reply", {{"exit", 0}, {"stdout", "done"}, {"stderr", ""}}}}}}}};
  StubSupervisor stub({std::move(script), env_.variables(), std::nullopt});
  EXPECT_EQ(call_async(app_, "run_approved_script", kScriptArgs),
            R"(ok {"exit":-2,"stdout":"Linux\n","stderr":"warn"})");
  Json request = stub.wait_for("request");
  EXPECT_EQ(request["magic"], "TLQ1");
  EXPECT_EQ(request["fields"],
            nlohmann::json({{"viewer_id", "viewer-9"}, {"shell", "bash"}, {"script", "uname -a"}}));

  ASSERT_TRUE(app_.grant().arm(4'000'000'000'000, "sess-1", ""));
  EXPECT_EQ(call_async(app_, "install_approved_app", kInstallArgs),
            R"(ok {"exit":0,"stdout":"done","stderr":""})");
  request = stub.wait_for("request");
  EXPECT_EQ(request["magic"], "TLI2");
  EXPECT_EQ(request["fields"]["package_id"], "/tmp/app.deb");
  EXPECT_EQ(request["fields"]["session_id"], "sess-1");
  EXPECT_EQ(request["fields"]["expires_at"], 4'000'000'000'000ull);
  EXPECT_FALSE(request["fields"]["request_id"].get<std::string>().empty());
  EXPECT_NE(read_all(env_.data_dir() / "install-app.log")
                .find("] install-app: viewer=viewer-9 source=host_file mode=silent — requête "
                      "émise\n"),
            std::string::npos);
}

TEST_F(PrivilegedCommandsTest, RebootApprovalAndAuditsReachTheStub) {
  if (::geteuid() != 0) GTEST_SKIP() << "the pipe folder and the peer must be root's";
  Json script = {
      {"pipes",
       {{names::kApproveUacPipe, {{"reply", {{"status", 1}, {"text", "opt-in requis"}}}}},
        {names::kRebootPipe,
         {{"replies",
           Json::array({{{"status", 0}, {"text", "ok"}}, {{"status", 7}, {"text", "non"}}})}}}}}};
  StubSupervisor stub({std::move(script), env_.variables(), std::nullopt});

  EXPECT_EQ(call_async(app_, "request_reboot", {{"viewerId", "viewer-9"}, {"safeMode", true}}),
            "ok null");
  Json request = stub.wait_for("request");
  EXPECT_EQ(request["magic"], "RBQ1");
  EXPECT_EQ(request["fields"], nlohmann::json({{"viewer_id", "viewer-9"}, {"safe_mode", 1}}));
  EXPECT_EQ(call_async(app_, "request_reboot", {{"viewerId", "viewer-9"}, {"safeMode", false}}),
            "error non");
  EXPECT_EQ(stub.wait_for("request")["fields"]["safe_mode"], 0);

  EXPECT_EQ(
      call_async(app_, "audit_uac_action", {{"viewerId", "viewer-9"}, {"action", "uac_approve"}}),
      "ok null");
  request = stub.wait_for("request");
  EXPECT_EQ(request["magic"], "SAQ1");
  EXPECT_EQ(request["fields"], nlohmann::json({{"kind", 2},
                                               {"viewer_id", "viewer-9"},
                                               {"attended", 1},
                                               {"email", ""},
                                               {"text", "uac_approve"}}));
  EXPECT_EQ(call_async(app_, "approve_uac", {{"viewerId", "viewer-9"}}),
            R"(ok {"approved":false,"status":1,"message":"opt-in requis"})");
  EXPECT_EQ(stub.wait_for("request")["magic"], "TLAU");
}

TEST_F(PrivilegedCommandsTest, SessionOpenAndCloseWithTheirInputAudit) {
  if (::geteuid() != 0) GTEST_SKIP() << "the pipe folder and the peer must be root's";
  StubSupervisor stub({Json::object(), env_.variables(), std::nullopt});
  EXPECT_EQ(call_async(app_, "audit_session_event",
                       {{"event", 0},
                        {"viewerId", "tech-1"},
                        {"attended", true},
                        {"email", "t@example.org"},
                        {"reason", "open"}}),
            "ok null");
  Json open = stub.wait_for("request");
  EXPECT_EQ(open["fields"]["kind"], 0);
  EXPECT_EQ(open["fields"]["email"], "t@example.org");

  // As the input worker records a key with the audit switch on.
  auto* audit_state = app_.handle().state<audit::AuditState>();
  ASSERT_NE(audit_state, nullptr);
  audit_state->set_hid_audit_enabled(true);
  audit_state->push_hid_entry(0, "key a");
  EXPECT_EQ(call_async(app_, "audit_session_event",
                       {{"event", 1},
                        {"viewerId", "tech-1"},
                        {"attended", false},
                        {"email", nullptr},
                        {"reason", "normal"}}),
            "ok null");
  // The close's input audit arrives before its record.
  Json hid = stub.wait_for("request");
  EXPECT_EQ(hid["magic"], "HAQ1");
  EXPECT_EQ(hid["fields"]["viewer_id"], "tech-1");
  EXPECT_EQ(hid["fields"]["entries"][0]["text"], "key a");
  Json close = stub.wait_for("request");
  EXPECT_EQ(close["magic"], "SAQ1");
  EXPECT_EQ(close["fields"]["kind"], 1);
  EXPECT_TRUE(audit_state->active_viewers().empty());

  const std::string lines = call_async(app_, "read_session_audit_log", {{"limit", 500}});
  EXPECT_NE(lines.find("] session-open viewer=tech-1 attended=true email=t@example.org\""),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("] session-close viewer=tech-1 attended=false email= dur="),
            std::string::npos)
      << lines;
}

TEST_F(PrivilegedCommandsTest, PreloginArmDisarmAndState) {
  EXPECT_EQ(call_async(app_, "write_prelogin_config",
                       {{"signalingUrl", "s"},
                        {"jwt", "j"},
                        {"clientId", "c"},
                        {"apiUrl", "a"},
                        {"fps", 29.97}}),
            "error invalid args `fps` for command `write_prelogin_config`: invalid type: floating "
            "point `29.97`, expected u32");
  if (::geteuid() != 0) GTEST_SKIP() << "the pipe folder and the peer must be root's";
  Json script = {
      {"pipes",
       {{names::kPreloginConfigPipe,
         {{"replies", Json::array({{{"status", 0}, {"files", {{"prelogin-host.enable", "1"}}}},
                                   {{"status", 0}, {"files", {{"prelogin-host.enable", nullptr}}}},
                                   {{"status", 3}, {"text", ""}}})}}}}}};
  StubSupervisor stub({std::move(script), env_.variables(), std::nullopt});
  EXPECT_EQ(call_async(app_, "get_prelogin_state", Json::object()), "ok false");
  EXPECT_EQ(call_async(app_, "write_prelogin_config",
                       {{"signalingUrl", "wss://sig"},
                        {"jwt", "token-1"},
                        {"clientId", "c-1"},
                        {"apiUrl", "https://api"},
                        {"secret", nullptr},
                        {"fps", 0},
                        {"iceServers", nullptr}}),
            "ok null");
  Json request = stub.wait_for("request");
  EXPECT_EQ(request["magic"], "PCQ1");
  EXPECT_EQ(request["fields"]["json"],
            nlohmann::json::parse(
                R"({"arm":true,"config":{"api_url":"https://api","client_id":"c-1",)"
                R"("fps":0,"jwt":"token-1","signaling_url":"wss://sig"},"secret":null})"));
  EXPECT_EQ(call_async(app_, "get_prelogin_state", Json::object()), "ok true");
  EXPECT_EQ(call_async(app_, "disarm_prelogin_host", Json::object()), "ok null");
  EXPECT_EQ(stub.wait_for("request")["fields"]["json"], nlohmann::json({{"arm", false}}));
  EXPECT_EQ(call_async(app_, "get_prelogin_state", Json::object()), "ok false");
  EXPECT_EQ(call_async(app_, "disarm_prelogin_host", Json::object()), "error ");
}

TEST_F(PrivilegedCommandsTest, CpuTemperatureFromTheStubsSysfs) {
  if (::geteuid() != 0) GTEST_SKIP() << "the pipe folder and the peer must be root's";
  TempDir sysfs;
  std::filesystem::create_directories(sysfs / "class/hwmon/hwmon0");
  std::filesystem::create_directories(sysfs / "class/hwmon/hwmon1");
  std::filesystem::create_directories(sysfs / "class/thermal/thermal_zone0");
  write_file(sysfs / "class/hwmon/hwmon0/name", "acpitz\n");
  write_file(sysfs / "class/hwmon/hwmon0/temp1_input", "20000\n");
  write_file(sysfs / "class/hwmon/hwmon1/name", "k10temp\n");
  write_file(sysfs / "class/hwmon/hwmon1/temp1_input", "47500\n");
  write_file(sysfs / "class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
  write_file(sysfs / "class/thermal/thermal_zone0/temp", "61000\n");
  auto env = env_.variables();
  env["TLP_STUB_SYSFS_ROOT"] = sysfs.path().string();
  {
    StubSupervisor stub({Json::object(), env, std::nullopt});
    EXPECT_EQ(
        supervisor_pipe::ask_cpu_temperature(*env_.link().connector),
        47.5f);
    EXPECT_EQ(stub.wait_for("request")["magic"], "CTQ1");
  }
  std::filesystem::remove_all(sysfs / "class/hwmon/hwmon1");
  {
    StubSupervisor stub({Json::object(), env, std::nullopt});
    EXPECT_EQ(
        supervisor_pipe::ask_cpu_temperature(*env_.link().connector),
        61.0f);
  }
  std::filesystem::remove_all(sysfs / "class/thermal");
  {
    StubSupervisor stub({Json::object(), env, std::nullopt});
    EXPECT_EQ(
        supervisor_pipe::ask_cpu_temperature(*env_.link().connector),
        std::nullopt);
  }
}

}  // namespace
