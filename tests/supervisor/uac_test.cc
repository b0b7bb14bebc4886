#include "supervisor/uac.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "supervisor_pipe/consent_prompts.h"
#include "supervisor_pipe/testing/fake_pipe.h"
#include "supervisor_pipe/testing/frame_bytes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace supervisor {
namespace {

using frame_bytes::text;
using frame_bytes::u32;
using frame_bytes::u64;

struct Probe {
  std::shared_ptr<supervisor_pipe::FakePipeConnector> connector =
      std::make_shared<supervisor_pipe::FakePipeConnector>();
  int caps_reads = 0;
  bool advertised = true;
  supervisor_pipe::SupervisorLink link() {
    return supervisor_pipe::SupervisorLink{connector, [] { return true; },
                          [this] {
                            ++caps_reads;
                            return advertised;
                          }};
  }
};

TEST(Uac, ApprovalRequestVersionsAsGoldenBytes) {
  struct Case {
    std::string_view name;
    supervisor_pipe::JitTrailer trailer;
    bool advertised;
    std::string want;
  };
  const Case kCases[] = {
      {"no grant", {}, true, "TLAU" + text("viewer-1")},
      {"grant, advertised",
       {"sess", 9, "r-2", "pr"},
       true,
       "TLA2" + text("viewer-1") + text("sess") + u64(9) + text("r-2") + text("pr")},
      {"grant, uac-caps of another version",
       {"sess", 9, "r-2", "pr"},
       false,
       "TLAU" + text("viewer-1")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.advertised = c.advertised;
    probe.connector->outcomes = {0};
    probe.connector->stream->reply = "TLAO" + u32(0) + u32(0);
    auto r = send_approve_uac_request(probe.link(), "viewer-1", c.trailer);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(probe.connector->stream->written, c.want);
  }
}

TEST(Uac, ApprovalReplies) {
  struct Case {
    std::string_view name;
    std::string reply;
    std::optional<UacApprovalOutcome> want;
    std::string want_error;
  };
  const std::string text2064(2064, 'm');
  const Case kCases[] = {
      {"approved", "TLAO" + u32(0) + text("ok"), UacApprovalOutcome{true, 0, "ok"}, ""},
      {"status 1", "TLAO" + u32(1) + text("[prompt-hidden]"),
       UacApprovalOutcome{false, 1, "[prompt-hidden]"}, ""},
      {"status 4,294,967,295", "TLAO" + u32(4'294'967'295u) + u32(0),
       UacApprovalOutcome{false, -1, ""}, ""},
      {"text of 2,064 bytes", "TLAO" + u32(2) + text(text2064),
       UacApprovalOutcome{false, 2, text2064}, ""},
      {"text of 2,065 bytes", "TLAO" + u32(2) + u32(2065), std::nullopt,
       "réponse trop volumineuse"},
      {"wrong magic", "RBR1" + u32(0) + u32(0), std::nullopt, "magic réponse invalide"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.connector->outcomes = {0};
    probe.connector->stream->reply = c.reply;
    auto r = send_approve_uac_request(probe.link(), "v", {});
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, c.want_error);
      if (c.want_error == "réponse trop volumineuse") {
        EXPECT_EQ(probe.connector->stream->consumed, 12u);  // the text was never read
      }
    }
  }
}

TEST(Uac, PromptsOfThisLoginSessionByCommandName) {
  TempDir proc;
  auto process = [&](const std::string& pid, const std::string& comm, const std::string& session) {
    std::filesystem::create_directories(proc / pid);
    write_file(proc / pid / "comm", comm + "\n");
    write_file(proc / pid / "sessionid", session + "\n");
  };
  std::filesystem::create_directories(proc / "self");
  write_file(proc / "self" / "sessionid", "7\n");
  process("40", "pkexec", "7");
  process("12", "PKExec", "7");
  process("13", "pkexec", "8");  // another login session
  process("14", "pkexec-helper", "7");
  process("15", "xpkexec", "7");
  process("16", "bash", "7");
  EXPECT_EQ(supervisor_pipe::is_consent_running(proc.path()), (std::vector<std::uint32_t>{12, 40}));
  EXPECT_TRUE(supervisor_pipe::is_consent_running(proc / "missing").empty());
}

TEST(Uac, DismissCountsWhatEnded) {
  struct Case {
    std::string_view name;
    std::vector<std::uint32_t> pids;
    std::vector<std::uint32_t> endable;
    std::optional<std::uint32_t> want;
    std::vector<std::string> want_log;
  };
  const Case kCases[] = {
      {"none open", {}, {}, 0u, {}},
      {"two open, one ended",
       {3, 4},
       {4},
       1u,
       {"INFO tessaline_pro::uac: decline_uac: dismissed 1 UAC prompt(s)"}},
      {"open, none ended", {3}, {}, std::nullopt, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto r = dismiss_prompts(c.pids, [&](std::uint32_t pid) {
      return std::ranges::find(c.endable, pid) != c.endable.end();
    });
    if (c.want) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, "consent.exe found but could not be terminated (privileges?)");
    }
    EXPECT_EQ(log.records(), c.want_log);
  }
}

TEST(Uac, ARealPromptIsFoundAndEnded) {
  TempDir dir;
  const auto prompt = dir / "pkexec";
  std::filesystem::copy_file("/bin/sleep", prompt);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(prompt.c_str(), "pkexec", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The child shows its new name once exec is done.
  std::vector<std::uint32_t> found;
  for (int i = 0; i < 500; ++i) {
    found = supervisor_pipe::is_consent_running();
    if (std::ranges::find(found, static_cast<std::uint32_t>(child)) != found.end()) break;
    ::usleep(10'000);
  }
  EXPECT_NE(std::ranges::find(found, static_cast<std::uint32_t>(child)), found.end());
  EXPECT_TRUE(end_prompt_process(static_cast<std::uint32_t>(child)));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(end_prompt_process(static_cast<std::uint32_t>(child)));
}

}  // namespace
}  // namespace supervisor
