// The approved-script and install commands as the page calls them, on the asynchronous runtime,
// against the stub supervisor over real sockets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "session/jit_grant.h"
#include "shell/shell_app.h"
#include "supervisor/supervisor_names.h"
#include "support/stub_supervisor_process.h"

namespace {

using framework::Json;
namespace names = supervisor_names;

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
  void TearDown() override { jit::clear_jit_grant(); }
  StubEnvironment env_;
  shell::ShellApp app_;
};

TEST_F(PrivilegedCommandsTest, ExpiredGrantSendsAndLogsNothing) {
  ASSERT_TRUE(jit::jit_grant_table().arm(1, "sess", ""));
  EXPECT_EQ(call_async(app_, "run_approved_script", kScriptArgs),
            "error Accès JIT expiré — exécution de script suspendue.");
  EXPECT_EQ(call_async(app_, "install_approved_app", kInstallArgs),
            "error Accès JIT expiré — installation suspendue.");
  EXPECT_FALSE(std::filesystem::exists(env_.data_dir() / "install-app.log"));
}

TEST_F(PrivilegedCommandsTest, MissingSupervisorAndArgumentErrors) {
  EXPECT_EQ(call_async(app_, "run_approved_script", {{"viewerId", "v"}, {"shell", "bash"}}),
            "error command run_approved_script missing required key script");
  EXPECT_EQ(call_async(app_, "install_approved_app",
                       {{"viewerId", "v"}, {"source", "s"}, {"packageId", std::string(8193, 'p')},
                        {"sha256", ""}, {"mode", "silent"}}),
            "error Paramètre d'installation trop volumineux.");
  // The refused request still left its line.
  EXPECT_NE(read_all(env_.data_dir() / "install-app.log")
                .find("install-app: viewer=v source=s mode=silent — requête émise\n"),
            std::string::npos);
}

TEST_F(PrivilegedCommandsTest, ScriptAndInstallReachTheStub) {
  if (::geteuid() != 0) GTEST_SKIP() << "the pipe folder and the peer must be root's";
  Json script = {{"pipes",
                  {{names::kRunScriptPipe,
                    {{"reply", {{"exit", -2}, {"stdout", "Linux\n"}, {"stderr", "warn"}}}}},
                   {names::kInstallAppPipe,
                    {{"reply", {{"exit", 0}, {"stdout", "done"}, {"stderr", ""}}}}}}}};
  StubSupervisor stub({std::move(script), env_.variables(), std::nullopt});
  EXPECT_EQ(call_async(app_, "run_approved_script", kScriptArgs),
            R"(ok {"exit":-2,"stdout":"Linux\n","stderr":"warn"})");
  Json request = stub.wait_for("request");
  EXPECT_EQ(request["magic"], "TLQ1");
  EXPECT_EQ(request["fields"],
            Json({{"viewer_id", "viewer-9"}, {"shell", "bash"}, {"script", "uname -a"}}));

  ASSERT_TRUE(jit::jit_grant_table().arm(4'000'000'000'000, "sess-1", ""));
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

}  // namespace
