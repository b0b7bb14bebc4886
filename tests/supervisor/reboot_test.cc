#include "supervisor/reboot.h"

#include <gtest/gtest.h>

#include "supervisor_pipe/jit_trailer.h"
#include "supervisor_pipe/testing/fake_pipe.h"
#include "supervisor_pipe/testing/frame_bytes.h"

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
    return supervisor_pipe::SupervisorLink{connector,
                          [this] {
                            ++caps_reads;
                            return advertised;
                          },
                          {}};
  }
};

TEST(Reboot, RequestVersionsAsGoldenBytes) {
  const std::string head = text("viewer-1");
  const std::string proof513(513, 'p');
  struct Case {
    std::string_view name;
    bool safe_mode;
    supervisor_pipe::JitTrailer trailer;
    bool advertised;
    std::string want;
  };
  const Case kCases[] = {
      {"no grant, advertised", false, {}, true, "RBQ1" + head + std::string(1, '\0')},
      {"safe mode", true, {}, true, "RBQ1" + head + std::string(1, '\1')},
      {"grant, advertised",
       false,
       {"sess", 42, "r-1", "pr"},
       true,
       "RBQ2" + head + std::string(1, '\0') + text("sess") + u64(42) + text("r-1") + text("pr")},
      {"grant, not advertised",
       false,
       {"sess", 42, "r-1", "pr"},
       false,
       "RBQ1" + head + std::string(1, '\0')},
      {"129-byte session id",
       false,
       {std::string(129, 's'), 42, "r-1", ""},
       true,
       "RBQ1" + head + std::string(1, '\0')},
      {"proof of 513 bytes",
       true,
       {"sess", 42, "r-1", proof513},
       true,
       "RBQ2" + head + std::string(1, '\1') + text("sess") + u64(42) + text("r-1") + u32(0)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.advertised = c.advertised;
    probe.connector->outcomes = {0};
    probe.connector->stream->reply = "RBR1" + u32(0) + text("accepted");
    auto r = send_reboot_request(probe.link(), "viewer-1", c.safe_mode, c.trailer);
    EXPECT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(probe.connector->stream->written, c.want);
    EXPECT_EQ(probe.caps_reads, 1);  // on every request, with the pipe open
  }
}

TEST(Reboot, Failures) {
  struct Case {
    std::string_view name;
    std::vector<int> outcomes;
    std::string reply;
    std::string want;
  };
  const Case kCases[] = {
      {"refused with an empty text", {0}, "RBR1" + u32(1) + u32(0), ""},
      {"refused", {0}, "RBR1" + u32(2) + text("non"), "non"},
      {"text of 8193 bytes", {0}, "RBR1" + u32(0) + u32(8193), "trame trop volumineuse"},
      {"closed mid-reply", {0}, "RBR1" + u32(0), "pipe fermé (EOF)"},
      {"busy", {EAGAIN}, "", "Une demande de redémarrage est déjà en cours de traitement."},
      {"missing",
       {},
       "",
       "Service de redémarrage indisponible (le superviseur n'écoute pas — service arrêté ou build "
       "obsolète)."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.connector->outcomes.assign(c.outcomes.begin(), c.outcomes.end());
    probe.connector->stream->reply = c.reply;
    auto r = send_reboot_request(probe.link(), "v", false, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.want);
  }
}

}  // namespace
}  // namespace supervisor
