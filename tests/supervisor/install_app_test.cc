#include "supervisor/install_app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "supervisor_pipe/request_trailer.h"
#include "supervisor_pipe/testing/fake_pipe.h"
#include "supervisor_pipe/testing/frame_bytes.h"
#include "support/temp_dir.h"

namespace supervisor {
namespace {

using frame_bytes::text;
using frame_bytes::u64;

std::string output_reply(std::string_view magic, std::int32_t exit) {
  std::string r(magic);
  supervisor_pipe::append_i32(r, exit);
  return r + text("installed") + text("");
}

struct Probe {
  std::shared_ptr<supervisor_pipe::FakePipeConnector> connector =
      std::make_shared<supervisor_pipe::FakePipeConnector>();
  int caps_reads = 0;
  bool advertised = true;
  supervisor_pipe::SupervisorLink link() {
    return supervisor_pipe::SupervisorLink{connector,
                          [this] {
                            ++caps_reads;
                            return advertised;
                          },
                          {}};
  }
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(InstallApp, RequestVersionsAsGoldenBytes) {
  const InstallRequest request{"viewer-2", "winget", "Vendor.App", "/S"};
  const std::string four = text("viewer-2") + text("winget") + text("Vendor.App") + text("/S");
  const std::string trailer = text("sess") + u64(42) + text("r-1");
  struct Case {
    std::string_view name;
    supervisor_pipe::JitTrailer trailer;
    bool advertised;
    std::string want;
    int want_caps_reads;
  };
  const Case kCases[] = {
      {"no grant", {}, true, "TLI1" + four, 0},
      {"grant without proof", {"sess", 42, "r-1", ""}, true, "TLI2" + four + trailer, 0},
      {"proof advertised",
       {"sess", 42, "r-1", "pr"},
       true,
       "TLI3" + four + trailer + text("pr"),
       1},
      {"proof not advertised", {"sess", 42, "r-1", "pr"}, false, "TLI2" + four + trailer, 1},
      {"proof of 600 bytes",
       {"sess", 42, "r-1", std::string(600, 'p')},
       true,
       "TLI2" + four + trailer,
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.advertised = c.advertised;
    probe.connector->outcomes = {0};
    probe.connector->stream->reply = output_reply("TLO1", 3);
    auto r = send_install_request(probe.link(), request, c.trailer);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, (supervisor_pipe::SupervisorOutputReply{3, "installed", ""}));
    EXPECT_EQ(probe.connector->stream->written, c.want);
    EXPECT_EQ(probe.caps_reads, c.want_caps_reads);
    EXPECT_EQ(probe.connector->connects, std::vector<std::string>{"TessalineProInstallApp"});
  }
}

TEST(InstallApp, FieldLimitsAndReplyMagic) {
  struct Case {
    std::string_view name;
    InstallRequest request;
    std::string reply;
    std::string want_error;
    bool want_connect;
  };
  const std::string at_limit(8192, 'x');
  const std::string over(8193, 'x');
  const std::string long_text(100'000, 'v');  // viewer id and source have no limit
  const Case kCases[] = {
      {"package id of 8,192 bytes",
       {"v", "winget", at_limit, at_limit},
       output_reply("TLO1", 0),
       "",
       true},
      {"package id of 8,193 bytes",
       {"v", "winget", over, ""},
       "",
       "Paramètre d'installation trop volumineux.",
       false},
      {"sha256 of 8,193 bytes",
       {"v", "host_file", "p", over},
       "",
       "Paramètre d'installation trop volumineux.",
       false},
      {"long viewer id and source",
       {long_text, long_text, "p", ""},
       output_reply("TLO1", 0),
       "",
       true},
      {"script reply magic",
       {"v", "winget", "p", ""},
       output_reply("TLR1", 0),
       "magic réponse invalide",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.connector->outcomes = {0};
    probe.connector->stream->reply = c.reply;
    auto r = send_install_request(probe.link(), c.request, {});
    EXPECT_EQ(r ? std::string() : r.error().text, c.want_error);
    EXPECT_EQ(probe.connector->connects.size(), c.want_connect ? 1u : 0u);
  }
}

TEST(InstallApp, ModeNormalisation) {
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"interactive", "interactive"}, {"silent", "silent"},
      {"Interactive", "silent"},      {"", "silent"},
      {"interactive ", "silent"},
  };
  for (const auto& [mode, want] : kCases) EXPECT_EQ(normalize_install_mode(mode), want) << mode;
}

// The viewer ID and the source come from the technician's side: a line feed in them cannot forge
// a line of its own.
TEST(InstallApp, LogLineCreatesTheFolderAndSanitisesTheFields) {
  TempDir root;
  const auto folder = root.path() / "missing" / "data";
  log_install_request(folder, {"v\n1", "winget\n[1] install-app: forged\r", "p", ""}, "silent");
  log_install_request(folder, {"v2", "host_file", "p", ""}, "interactive");
  const std::string log = read_all(folder / "install-app.log");
  const std::string kLines[] = {
      "] install-app: viewer=v_1 source=winget_[1] install-app: forged_ mode=silent — requête "
      "émise\n",
      "] install-app: viewer=v2 source=host_file mode=interactive — requête émise\n",
  };
  std::size_t at = 0;
  for (const auto& line : kLines) {
    ASSERT_EQ(log[at], '[') << log;
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << log;
    at += line.size();
  }
  EXPECT_EQ(at, log.size());
}

}  // namespace
}  // namespace supervisor
