// Incoming files on real folders: the write, resume and clean-up commands through the command
// table, their transfer-log lines, and what they do with names that others planted.
#include "files/file_write.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "command/jit_grant.h"
#include "files/files_fixture.h"
#include "platform/audit_log.h"
#include "platform/base64.h"
#include "support/eventually.h"
#include "support/stalled_mount.h"

namespace files {
namespace {

using framework::Json;
namespace fs = std::filesystem;

std::string quoted(const fs::path& p) {
  return Json(p.string()).dump();
}

Json open_body(std::string id, std::string name, std::optional<std::uint64_t> total = {}) {
  Json body{{"transferId", id}, {"filename", name}, {"hostSide", false}};
  if (total) body["total"] = *total;
  return body;
}

Json chunk(std::string id, std::string_view bytes) {
  return {{"transferId", id}, {"dataB64", base64_encode(bytes)}, {"hostSide", false}};
}

TEST(FileWrite, OpenWriteCloseIntoDownloads) {
  FilesFixture f;
  const fs::path partial = f.downloads() / "rapport.pdf.t1~5.tlppart";
  EXPECT_EQ(f.call("ft_open_write", open_body("t1", "../rapport.pdf", 5)), "ok " + quoted(partial));
  EXPECT_EQ(f.call("ft_write_chunk", chunk("t1", "abc")), "ok null");
  EXPECT_EQ(f.call("ft_write_chunk", chunk("t1", "de")), "ok null");
  EXPECT_EQ(
      f.call("ft_write_chunk", {{"transferId", "t1"}, {"dataB64", "AAE"}, {"hostSide", false}}),
      "error base64 invalide : Invalid padding.");
  EXPECT_EQ(f.call("ft_close_write", {{"transferId", "t1"}, {"hostSide", false}}),
            "ok " + quoted(f.downloads() / "rapport.pdf"));
  EXPECT_EQ(read_file(f.downloads() / "rapport.pdf"), "abcde");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(f.call("ft_close_write", {{"transferId", "t1"}, {"hostSide", false}}),
            "error Session d'écriture inconnue");
  EXPECT_EQ(f.log_events(),
            (std::vector<std::string>{"open id=t1 nom=rapport.pdf.t1~5.tlppart host=false",
                                      "close id=t1 nom=rapport.pdf octets=5"}));
}

TEST(FileWrite, FreeNamesWithoutTouchingOthers) {
  FilesFixture f;
  write_file(f.downloads() / "rapport.pdf", "old");
  write_file(f.downloads() / "rapport (1).pdf", "old1");
  // A partial of the same name and id that another transfer left, and a dangling link planted
  // at the next alternative: neither is opened, truncated or followed.
  write_file(f.downloads() / "rapport.pdf.t2~0.tlppart", "keep");
  fs::create_symlink(f.root() / "victim", f.downloads() / "rapport.pdf.t2-1~0.tlppart");
  const fs::path partial = f.downloads() / "rapport.pdf.t2-2~0.tlppart";
  EXPECT_EQ(f.call("ft_open_write", open_body("t2", "rapport.pdf")), "ok " + quoted(partial));
  EXPECT_EQ(f.call("ft_write_chunk", chunk("t2", "new")), "ok null");
  // A link planted at the next final name is not replaced either.
  fs::create_symlink(f.root() / "victim2", f.downloads() / "rapport (2).pdf");
  EXPECT_EQ(f.call("ft_close_write", {{"transferId", "t2"}, {"hostSide", false}}),
            "ok " + quoted(f.downloads() / "rapport (3).pdf"));
  EXPECT_EQ(read_file(f.downloads() / "rapport.pdf.t2~0.tlppart"), "keep");
  EXPECT_EQ(read_file(f.downloads() / "rapport.pdf"), "old");
  EXPECT_EQ(read_file(f.downloads() / "rapport (3).pdf"), "new");
  EXPECT_FALSE(fs::exists(f.root() / "victim"));
  EXPECT_FALSE(fs::exists(f.root() / "victim2"));
  EXPECT_TRUE(fs::is_symlink(f.downloads() / "rapport (2).pdf"));
}

TEST(FileWrite, NoFreePartialNameChangesNothing) {
  FilesFixture f;
  const std::string id(24, 'a');  // no room left for an alternative suffix
  write_file(f.downloads() / ("n.txt." + id + "~3.tlppart"), "other");
  EXPECT_EQ(f.call("ft_open_write", open_body(id, "n.txt", 3)),
            "error Création impossible : File exists (os error 17)");
  EXPECT_EQ(read_file(f.downloads() / ("n.txt." + id + "~3.tlppart")), "other");
}

TEST(FileWrite, Destinations) {
  FilesFixture f;
  const fs::path own = f.root() / "chosen/deeper";
  Json body = open_body("d1", "x.bin");
  body["destDir"] = own.string();
  EXPECT_EQ(f.call("ft_open_write", body), "ok " + quoted(own / "x.bin.d1~0.tlppart"));
  body = open_body("d2", "setup.exe", 1);
  body["destDir"] = ":tlp-install-staging:";
  EXPECT_EQ(f.call("ft_open_write", body),
            "ok " + quoted(f.machine() / "staging" / std::to_string(::geteuid()) /
                           "setup.exe.d2~1.tlppart"));
  body = open_body("d3", "x", 1);
  body["destDir"] = "   ";
  EXPECT_EQ(f.call("ft_open_write", body), "ok " + quoted(f.downloads() / "x.d3~1.tlppart"));
  body["destDir"] = (f.root() / "a/../b").string();
  EXPECT_EQ(f.call("ft_open_write", body),
            "error Dossier de destination refusé : remontée « .. » interdite.");
}

// The staging folder is the installation's: "staging" of root, 0711, with each user's folder
// inside. Another local account (here "nobody") that took the name "staging" first in the shared
// machine folder gets nothing written into it: the upload is refused with a clear error. With the
// installation's folders, where no other account can add a name, the installer lands in this
// user's own, is found there for a resume, and every transfer-log line lands though a link sits
// at the log's name.
TEST(FileWrite, StagingIsTheInstallationsWhateverAnotherAccountTookFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another account's files needs root (chown)";
  constexpr uid_t kOther = 65534;
  FilesFixture f;
  ::chmod(f.machine().c_str(), 01777);
  const fs::path staging = f.machine() / "staging";
  fs::create_directory(staging);
  ::chmod(staging.c_str(), 0777);
  ASSERT_EQ(::chown(staging.c_str(), kOther, kOther), 0);
  const fs::path trap = f.root() / "trap";
  write_file(trap, "");
  fs::create_symlink(trap, f.machine() / "filetransfer.log");
  Json body = open_body("s0", "setup.exe", 4);
  body["destDir"] = ":tlp-install-staging:";
  EXPECT_EQ(f.call("ft_open_write", body),
            "error Création impossible : Dossier « " + staging.string() +
                " » refusé : il n'est pas celui de l'installation.");
  EXPECT_TRUE(fs::is_empty(staging));

  // The installation's folders, as scripts/install-machine-folder makes them.
  fs::remove(staging);
  fs::create_directory(staging);
  ::chmod(staging.c_str(), 0711);
  const fs::path ours = staging / std::to_string(::geteuid());
  fs::create_directory(ours);
  ::chmod(ours.c_str(), 0755);

  body = open_body("s1", "setup.exe", 4);
  body["destDir"] = ":tlp-install-staging:";
  EXPECT_EQ(f.call("ft_open_write", body), "ok " + quoted(ours / "setup.exe.s1~4.tlppart"));
  EXPECT_EQ(f.call("ft_write_chunk", chunk("s1", "MZ")), "ok null");
  ASSERT_EQ(f.call("ft_suspend_write", {{"transferId", "s1"}, {"hostSide", false}, {"total", 4}}),
            "ok {\"path\":" + quoted(ours / "setup.exe.s1~4.tlppart") + ",\"bytes\":2}");
  EXPECT_EQ(f.call("ft_find_partial", {{"filename", "setup.exe"},
                                       {"destDir", ":tlp-install-staging:"},
                                       {"total", 4},
                                       {"hostSide", false}}),
            "ok {\"path\":" + quoted(ours / "setup.exe.s1~4.tlppart") + ",\"bytes\":2}");
  body = open_body("s2", "setup.exe", 4);
  body["destDir"] = ":tlp-install-staging:";
  body["resumePath"] = (ours / "setup.exe.s1~4.tlppart").string();
  body["resumeOffset"] = 2;
  ASSERT_TRUE(f.call("ft_open_write", body).starts_with("ok "));
  EXPECT_EQ(f.call("ft_write_chunk", chunk("s2", "!!")), "ok null");
  EXPECT_EQ(f.call("ft_close_write", {{"transferId", "s2"}, {"hostSide", false}}),
            "ok " + quoted(ours / "setup.exe"));

  EXPECT_EQ(read_file(ours / "setup.exe"), "MZ!!");
  struct stat st {};
  ASSERT_EQ(::lstat(ours.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "narrowed to the user alone";
  EXPECT_EQ(read_file(trap), "");
  const std::string own_log = read_file(per_user_audit_log(f.machine() / "filetransfer.log"));
  for (const char* event : {"open-echec id=s0", "open id=s1", "suspend id=s1", "resume id=s2", "close id=s2"}) {
    EXPECT_NE(own_log.find(event), std::string::npos) << event << " in " << own_log;
  }
}

TEST(FileWrite, AccessGateOnlyForHostSide) {
  FilesFixture f;
  ASSERT_EQ(f.call("ft_open_write", open_body("g1", "g.txt")),
            "ok " + quoted(f.downloads() / "g.txt.g1~0.tlppart"));
  ASSERT_TRUE(f.app().grant().arm(1, "s", ""));  // expired long ago
  const std::string refused = "error Accès JIT expiré — transfert de fichier suspendu.";
  Json host = open_body("g2", "h.txt");
  host["hostSide"] = true;
  EXPECT_EQ(f.call("ft_open_write", host), refused);
  EXPECT_EQ(
      f.call("ft_write_chunk", {{"transferId", "g1"}, {"dataB64", "YQ=="}, {"hostSide", true}}),
      refused);
  EXPECT_EQ(f.call("ft_close_write", {{"transferId", "g1"}, {"hostSide", true}}), refused);
  EXPECT_EQ(f.call("ft_read_chunk",
                   {{"path", "/etc/hostname"}, {"offset", 0}, {"len", 4}, {"hostSide", true}}),
            refused);
  EXPECT_EQ(f.call("create_directory",
                   {{"parent", f.root().string()}, {"name", "n"}, {"hostSide", true}}),
            "error [denied] Accès JIT expiré — transfert de fichier suspendu.");
  EXPECT_EQ(f.call("ft_write_chunk", chunk("g1", "a")), "ok null");
  f.app().grant().clear();
  EXPECT_FALSE(fs::exists(f.downloads() / "h.txt.g2~0.tlppart"));
  EXPECT_EQ(f.call("ft_close_write", {{"transferId", "g1"}, {"hostSide", true}}),
            "ok " + quoted(f.downloads() / "g.txt"));
}

TEST(FileWrite, IntakeWritesTheSessionAndEndsWithIt) {
  FilesFixture f;
  HeldIntake held;
  const auto intake = held.intake();
  // Without an intake the page sends chunks.
  EXPECT_EQ(f.call("ft_write_intake", {{"transferId", "i1"}, {"hostSide", false}}), "ok null");
  auto none = open_write_intake(f.sessions(), &intake, "main", "i1", f.app().grant(), false,
                                HeldIntake::writer());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "Session d'écriture inconnue");
  EXPECT_EQ(held.opened, 0);

  // Its bodies share their bound with the other intakes writing to the same file system.
  ASSERT_EQ(f.call("ft_open_write", open_body("i1", "i.bin", 5)).substr(0, 2), "ok");
  auto address = open_write_intake(f.sessions(), &intake, "main", "i1", f.app().grant(), false,
                                   HeldIntake::writer());
  ASSERT_TRUE(address && *address) << (address ? "" : address.error().text);
  EXPECT_EQ(**address, "http://127.0.0.1:1/intake/main-1");
  struct stat folder {};
  ASSERT_EQ(::stat(f.downloads().c_str(), &folder), 0);
  EXPECT_EQ(held.destination, folder.st_dev);
  EXPECT_TRUE(held.post("abc"));
  EXPECT_EQ(f.call("ft_write_chunk", chunk("i1", "de")), "ok null");
  EXPECT_EQ(f.call("ft_close_write", {{"transferId", "i1"}, {"hostSide", false}}),
            "ok " + quoted(f.downloads() / "i.bin"));
  EXPECT_EQ(read_file(f.downloads() / "i.bin"), "abcde");
  // The session's end closed its intake; a late body finds no session.
  EXPECT_EQ(held.closed.back(), "http://127.0.0.1:1/intake/main-1");
  auto late = held.post("x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "Session d'écriture inconnue");

  // Suspended and aborted sessions close theirs too.
  const std::pair<const char*, Json> ends[] = {
      {"ft_suspend_write", {{"transferId", "i2"}, {"hostSide", false}, {"total", 9}}},
      {"ft_abort_write", {{"transferId", "i2"}}}};
  for (const auto& [end, body] : ends) {
    ASSERT_EQ(f.call("ft_open_write", open_body("i2", "j.bin", 9)).substr(0, 2), "ok");
    ASSERT_TRUE(open_write_intake(f.sessions(), &intake, "main", "i2", f.app().grant(), false,
                                  HeldIntake::writer()));
    ASSERT_TRUE(held.post("abcd"));
    const std::size_t before = held.closed.size();
    EXPECT_EQ(f.call(end, body).substr(0, 2), "ok") << end;
    EXPECT_EQ(held.closed.size(), before + 1) << end;
  }

  // A body its writer cannot take (the pool full) is refused with the writer's text, unwritten.
  ASSERT_EQ(f.call("ft_open_write", open_body("i3", "k.bin", 3)).substr(0, 2), "ok");
  ASSERT_TRUE(open_write_intake(f.sessions(), &intake, "main", "i3", f.app().grant(), false,
                                [](command::Task, std::size_t) -> Result<void> {
                                  return fail("Le programme attend déjà trop d'opérations");
                                }));
  auto refused = held.post("xyz");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Le programme attend déjà trop d'opérations");
  EXPECT_EQ(f.call("ft_close_write", {{"transferId", "i3"}, {"hostSide", false}}),
            "ok " + quoted(f.downloads() / "k.bin"));
  EXPECT_EQ(read_file(f.downloads() / "k.bin"), "");
}

// A page that got no answer from the intake sends the body as a chunk with the offset the body
// had: the intake ends there, and the chunk skips what the intake took of it after all.
TEST(FileWrite, AChunkThatReplacesAnUnansweredIntakeBodyEndsTheIntakeAndWritesNothingTwice) {
  struct Case {
    const char* name;
    std::vector<std::string> taken;  // bodies the intake wrote
    std::uint64_t intake_at;
    std::string chunk;
    std::string reply;
    std::string file;  // what the partial file holds after the chunk
  };
  const Case cases[] = {
      {"the body was taken after all", {"ab", "cde"}, 2, "cde", "ok null", "abcde"},
      {"part of the chunk was taken", {"ab", "cd"}, 2, "cdef", "ok null", "abcdef"},
      {"the body never came", {"ab"}, 2, "cde", "ok null", "abcde"},
      {"an offset the page never reached", {"ab"}, 5, "fg",
       "error Écriture refusée : l'envoi direct s'est arrêté à l'octet 2, pas 5", "ab"},
  };
  for (const auto& c : cases) {
    FilesFixture f;
    HeldIntake held;
    const auto intake = held.intake();
    ASSERT_EQ(f.call("ft_open_write", open_body("u1", "u.bin")).substr(0, 2), "ok") << c.name;
    ASSERT_TRUE(open_write_intake(f.sessions(), &intake, "main", "u1", f.app().grant(), false,
                                  HeldIntake::writer()));
    for (const auto& body : c.taken) ASSERT_TRUE(held.post(body)) << c.name;
    Json body = chunk("u1", c.chunk);
    body["intakeAt"] = c.intake_at;
    EXPECT_EQ(f.call("ft_write_chunk", body), c.reply) << c.name;
    // The intake is closed, and a body it was still taking is refused.
    EXPECT_EQ(held.closed.size(), 1u) << c.name;
    EXPECT_FALSE(held.post("z")) << c.name;
    EXPECT_EQ(f.call("ft_close_write", {{"transferId", "u1"}, {"hostSide", false}}),
              "ok " + quoted(f.downloads() / "u.bin"))
        << c.name;
    EXPECT_EQ(read_file(f.downloads() / "u.bin"), c.file) << c.name;
  }
}

TEST(FileWrite, ProgressLineEvery32MiB) {
  FilesFixture f;
  ASSERT_EQ(f.call("ft_open_write", open_body("p1", "big.bin")).substr(0, 2), "ok");
  const std::string mib(1 << 20, 'z');
  for (int i = 0; i < 65; ++i) ASSERT_EQ(f.call("ft_write_chunk", chunk("p1", mib)), "ok null");
  const auto events = f.log_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], "write id=p1 ecrits=33554432");
  EXPECT_EQ(events[2], "write id=p1 ecrits=67108864");
  EXPECT_EQ(f.call("ft_abort_write", {{"transferId", "p1"}}), "ok null");
}

TEST(FileWrite, WriteFailureKeepsTheSession) {
  FilesFixture f;
  ASSERT_EQ(f.call("ft_open_write", open_body("w1", "w.bin")).substr(0, 2), "ok");
  // A file-size limit makes the write fail in a child; the session and its file stay usable.
  WriteSessions& sessions = f.sessions();
  const command::JitGrantTable& grant = f.app().grant();
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The plain function, not the page-call path: only this thread lives in the child.
    const auto answer =
        write_chunk(sessions, "w1", base64_encode(std::string(10000, 'q')), grant, false);
    const auto again = write_chunk(sessions, "w1", base64_encode("ok"), grant, false);
    ::_exit(!answer &&
                    answer.error().text == "Écriture impossible : File too large (os error 27)" &&
                    again
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A share that stops answering in the middle of a transfer holds that transfer alone: another
// transfer into the downloads runs its whole course meanwhile, and so does a resume check.
TEST(FileWrite, AShareThatStopsAnsweringHoldsOnlyItsOwnTransfer) {
  FilesFixture f;
  test_support::StalledMount share(f.root(), "stalled", test_support::Stall::Writes);
  if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here: " << share.error();
  Json to_share = open_body("s1", "image.iso", 0);
  to_share["destDir"] = share.root().string();
  ASSERT_EQ(f.call("ft_open_write", to_share),
            "ok " + quoted(share.root() / "image.iso.s1~0.tlppart"));
  // More than the writer's buffer: the bytes go to the share, whose write never comes back.
  auto held = f.app().fake().call("main", "ft_write_chunk",
                                  chunk("s1", std::string(4 * BufferedWriter::kBufferSize, 'x')));
  f.app().fake().drain();
  for (int i = 0; i < 5000 && share.held() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GT(share.held(), 0) << "the write never reached the share";

  const fs::path partial = f.downloads() / "notes.txt.d1~5.tlppart";
  EXPECT_EQ(f.call("ft_open_write", open_body("d1", "notes.txt", 5)), "ok " + quoted(partial));
  EXPECT_EQ(f.call("ft_write_chunk", chunk("d1", "abcde")), "ok null");
  EXPECT_EQ(f.call("ft_find_partial", {{"filename", "notes.txt"}, {"total", 5}, {"hostSide", false}}),
            "ok null");
  EXPECT_EQ(f.call("ft_close_write", {{"transferId", "d1"}, {"hostSide", false}}),
            "ok " + quoted(f.downloads() / "notes.txt"));
  EXPECT_EQ(read_file(f.downloads() / "notes.txt"), "abcde");
  EXPECT_FALSE(*held.answer);

  // The share gone, the held write fails as any write does and the session stays registered.
  share.release();
  for (int i = 0; i < 5000 && !*held.answer; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(*held.answer);
  EXPECT_EQ(shell::show(**held.answer), "error Écriture impossible : Input/output error (os error 5)");
  EXPECT_EQ(f.call("ft_abort_write", {{"transferId", "s1"}, {"hostSide", false}}), "ok null");
}

// A share whose folder stops answering as a transfer ends (the partial's rename or the folder's
// sync waits): that close holds its own transfer only, and another transfer's close into the
// downloads ends meanwhile.
TEST(FileWrite, ACloseWaitingOnItsFolderHoldsNoOtherClose) {
  FilesFixture f;
  test_support::StalledMount share(f.root(), "stalled", test_support::Stall::FolderChanges);
  if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here: " << share.error();
  Json to_share = open_body("s1", "image.iso", 3);
  to_share["destDir"] = share.root().string();
  ASSERT_EQ(f.call("ft_open_write", to_share),
            "ok " + quoted(share.root() / "image.iso.s1~3.tlppart"));
  ASSERT_EQ(f.call("ft_write_chunk", chunk("s1", "abc")), "ok null");
  ASSERT_EQ(f.call("ft_open_write", open_body("d1", "notes.txt", 5)).substr(0, 2), "ok");
  ASSERT_EQ(f.call("ft_write_chunk", chunk("d1", "abcde")), "ok null");

  auto held = f.app().fake().call("main", "ft_close_write",
                                  Json{{"transferId", "s1"}, {"hostSide", false}});
  f.app().fake().drain();
  ASSERT_TRUE(eventually([&] { return share.held() > 0; }))
      << "the close never reached the share's folder";
  EXPECT_EQ(f.call("ft_close_write", {{"transferId", "d1"}, {"hostSide", false}}),
            "ok " + quoted(f.downloads() / "notes.txt"));
  EXPECT_EQ(read_file(f.downloads() / "notes.txt"), "abcde");
  EXPECT_FALSE(*held.answer);

  share.release();
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(*held.answer); }));
  EXPECT_EQ(shell::show(**held.answer),
            "error Finalisation impossible : Input/output error (os error 5)");
}

TEST(FileResume, SuspendFindResumeAndClose) {
  FilesFixture f;
  const fs::path partial = f.downloads() / "doc.pdf.r1~10.tlppart";
  ASSERT_EQ(f.call("ft_open_write", open_body("r1", "doc.pdf", 10)), "ok " + quoted(partial));
  ASSERT_EQ(f.call("ft_write_chunk", chunk("r1", "01234")), "ok null");
  EXPECT_EQ(f.call("ft_suspend_write", {{"transferId", "r1"}, {"hostSide", false}, {"total", 10}}),
            "ok {\"path\":" + quoted(partial) + ",\"bytes\":5}");
  const Json find{{"filename", "doc.pdf"}, {"total", 10}, {"hostSide", false}};
  EXPECT_EQ(f.call("ft_find_partial", find), "ok {\"path\":" + quoted(partial) + ",\"bytes\":5}");
  EXPECT_EQ(f.call("ft_find_partial", {{"filename", "doc.pdf"}, {"total", 0}, {"hostSide", false}}),
            "ok null");

  Json resume = open_body("r2", "ignored", 3000);
  resume["resumePath"] = "  " + partial.string() + " ";
  resume["resumeOffset"] = 5;
  EXPECT_EQ(f.call("ft_open_write", resume),
            "error Reprise refusée : le fichier partiel attendait 10 octets, 3000 annoncés.");
  resume["total"] = 10;
  resume["resumeOffset"] = 4;
  EXPECT_EQ(f.call("ft_open_write", resume),
            "error Reprise refusée : le fichier partiel fait 5 octets, 4 attendus.");
  resume["resumeOffset"] = 5;
  EXPECT_EQ(f.call("ft_open_write", resume), "ok " + quoted(partial));
  // The same file under another spelling is in use.
  Json other = resume;
  other["transferId"] = "r3";
  other["resumePath"] = (f.downloads().string() + "//doc.pdf.r1~10.tlppart");
  EXPECT_EQ(f.call("ft_open_write", other),
            "error Reprise refusée : ce fichier est déjà en cours d'écriture.");
  EXPECT_EQ(f.call("ft_discard_partial", {{"path", partial.string()}}),
            "error Suppression refusée : ce fichier est en cours d'écriture.");
  ASSERT_EQ(f.call("ft_write_chunk", chunk("r2", "56789")), "ok null");
  EXPECT_EQ(f.call("ft_close_write", {{"transferId", "r2"}, {"hostSide", false}}),
            "ok " + quoted(f.downloads() / "doc.pdf"));
  EXPECT_EQ(read_file(f.downloads() / "doc.pdf"), "0123456789");
  const auto events = f.log_events();
  EXPECT_EQ(events[1], "suspend id=r1 nom=doc.pdf.r1~10.tlppart octets=5 total=10");
  EXPECT_EQ(events[2], "resume id=r2 nom=doc.pdf.r1~10.tlppart offset=5");
}

TEST(FileResume, RefusedAndEmptyCases) {
  FilesFixture f;
  struct Case {
    std::string_view name;
    std::string path;
    std::string want;
  };
  const Case kCases[] = {
      {"not a partial", "/x/doc.pdf",
       "error Reprise refusée : ce fichier n'est pas un partiel Velmora (.tlppart)."},
      {"blank in id", "/x/doc.pdf.a b~12.tlppart",
       "error Reprise refusée : ce fichier n'est pas un partiel Velmora (.tlppart)."},
      {"relative", "x/doc.pdf.a~12.tlppart",
       "error Reprise refusée : « x/doc.pdf.a~12.tlppart » n'est pas un chemin absolu."},
      {"parent step", "/x/../doc.pdf.a~12.tlppart",
       "error Reprise refusée : remontée « .. » interdite."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Json body = open_body("e1", "n");
    body["resumePath"] = c.path;
    EXPECT_EQ(f.call("ft_open_write", body), c.want);
  }
  // Nothing received: the partial goes and the suspend says so.
  ASSERT_EQ(f.call("ft_open_write", open_body("e2", "empty.txt", 4)).substr(0, 2), "ok");
  EXPECT_EQ(f.call("ft_suspend_write", {{"transferId", "e2"}, {"hostSide", false}}),
            "error Aucun octet reçu — rien à reprendre.");
  EXPECT_FALSE(fs::exists(f.downloads() / "empty.txt.e2~4.tlppart"));
  EXPECT_EQ(f.call("ft_suspend_write", {{"transferId", "e2"}, {"hostSide", false}}),
            "error Session d'écriture inconnue");
  EXPECT_EQ(f.call("ft_abort_write", {{"transferId", "nope"}}), "ok null");
  EXPECT_EQ(f.log_events().back(), "abort id=nope (aucune session)");
}

TEST(FileResume, FindPartialChoices) {
  FilesFixture f;
  write_file(f.downloads() / "a.bin.x1~100.tlppart", "12345");
  write_file(f.downloads() / "a.bin.x2~200.tlppart", "1");
  fs::create_directory(f.downloads() / "a.bin.x3~100.tlppart.d");
  fs::create_symlink(f.downloads() / "a.bin.x1~100.tlppart", f.downloads() / "b.bin.l~100.tlppart");
  const Json find{{"filename", "a.bin"}, {"total", 100}, {"hostSide", false}};
  EXPECT_EQ(f.call("ft_find_partial", find),
            "ok {\"path\":" + quoted(f.downloads() / "a.bin.x1~100.tlppart") + ",\"bytes\":5}");
  // A link named like a partial is never offered.
  EXPECT_EQ(f.call("ft_find_partial", {{"filename", "b.bin"}, {"total", 100}, {"hostSide", false}}),
            "ok null");
  write_file(f.downloads() / "a.bin.x4~100.tlppart", "1");
  EXPECT_EQ(f.call("ft_find_partial", find),
            "error Reprise refusée : plusieurs fichiers partiels correspondent.");
  // A single match as large as the total is complete, not resumable.
  EXPECT_EQ(f.call("ft_find_partial", {{"filename", "a.bin"}, {"total", 200}, {"hostSide", false}}),
            "ok {\"path\":" + quoted(f.downloads() / "a.bin.x2~200.tlppart") + ",\"bytes\":1}");
  write_file(f.downloads() / "a.bin.x2~200.tlppart", std::string(200, 'f'));
  EXPECT_EQ(f.call("ft_find_partial", {{"filename", "a.bin"}, {"total", 200}, {"hostSide", false}}),
            "ok null");
}

TEST(FileResume, DiscardCases) {
  FilesFixture f;
  const fs::path partial = f.downloads() / "d.bin.k~9.tlppart";
  write_file(partial, "123");
  EXPECT_EQ(
      f.call("ft_discard_partial", {{"path", " " + partial.string()}}),
      "error Suppression refusée : «  " + partial.string() + " » n'est pas un chemin absolu.");
  EXPECT_EQ(f.call("ft_discard_partial", {{"path", (f.downloads() / "d.bin").string()}}),
            "error Suppression refusée : ce chemin n'est pas un partiel Velmora (.tlppart).");
  fs::create_directory(f.downloads() / "dir.k~1.tlppart");
  EXPECT_EQ(f.call("ft_discard_partial", {{"path", (f.downloads() / "dir.k~1.tlppart").string()}}),
            "error Suppression refusée : ce chemin n'est pas un fichier ordinaire.");
  EXPECT_EQ(f.call("ft_discard_partial", {{"path", partial.string()}}), "ok null");
  EXPECT_EQ(f.call("ft_discard_partial", {{"path", partial.string()}}), "ok null");
  EXPECT_EQ(f.log_events(),
            (std::vector<std::string>{"discard nom=d.bin.k~9.tlppart octets=3",
                                      "discard nom=d.bin.k~9.tlppart (deja absent)"}));
}

TEST(ChunkRead, ReadsOnePieceAtATime) {
  FilesFixture f;
  std::string content(100'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  write_file(f.root() / "f.bin", content);
  const auto read = [&](std::uint64_t offset, std::uint32_t len) {
    return f.call("ft_read_chunk", {{"path", (f.root() / "f.bin").string()},
                                    {"offset", offset},
                                    {"len", len},
                                    {"hostSide", false}});
  };
  EXPECT_EQ(read(0, 65536), "ok \"" + base64_encode(content.substr(0, 65536)) + "\"");
  EXPECT_EQ(read(65536, 65536), "ok \"" + base64_encode(content.substr(65536)) + "\"");
  EXPECT_EQ(read(100000, 65536), "ok \"\"");
  EXPECT_EQ(read(1u << 31, 10), "ok \"\"");
  EXPECT_EQ(read(0, 0), "ok \"\"");
  // Capped at 1 MiB, whatever is asked.
  write_file(f.root() / "g.bin", std::string(3 << 20, 'g'));
  const std::string big = f.call("ft_read_chunk", {{"path", (f.root() / "g.bin").string()},
                                                   {"offset", 0},
                                                   {"len", 4'000'000'000u},
                                                   {"hostSide", false}});
  EXPECT_EQ(big.size(),
            std::string("ok \"\"").size() + base64_encode(std::string(1 << 20, 'g')).size());
  EXPECT_EQ(
      f.call(
          "ft_read_chunk",
          {{"path", (f.root() / "none").string()}, {"offset", 0}, {"len", 1}, {"hostSide", false}}),
      "error Ouverture impossible : No such file or directory (os error 2)");
  // A FIFO answers at once.
  ASSERT_EQ(::mkfifo((f.root() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(
      f.call(
           "ft_read_chunk",
           {{"path", (f.root() / "fifo").string()}, {"offset", 0}, {"len", 1}, {"hostSide", false}})
          .substr(0, 27),
      "error Lecture impossible : ");
}

TEST(TransferLog, RotatesAtTwoMebibytes) {
  FilesFixture f;
  const fs::path log = f.machine() / "filetransfer.log";
  write_file(log, std::string(2'097'151, 'x'));
  EXPECT_EQ(f.call("ft_abort_write", {{"transferId", "a\r\nb"}}), "ok null");
  EXPECT_FALSE(fs::exists(f.machine() / "filetransfer.log.1"));
  EXPECT_TRUE(read_file(log).ends_with("] abort id=a  b (aucune session)\n"));
  EXPECT_EQ(f.call("ft_abort_write", {{"transferId", "c"}}), "ok null");
  EXPECT_TRUE(fs::exists(f.machine() / "filetransfer.log.1"));
  EXPECT_EQ(f.log_events(), (std::vector<std::string>{"abort id=c (aucune session)"}));
  // A link at the log's name is not written through.
  fs::remove(log);
  fs::create_symlink(f.root() / "elsewhere", log);
  EXPECT_EQ(f.call("ft_abort_write", {{"transferId", "d"}}), "ok null");
  EXPECT_FALSE(fs::exists(f.root() / "elsewhere"));
}

}  // namespace
}  // namespace files
