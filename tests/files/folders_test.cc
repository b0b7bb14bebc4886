#include "files/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "files/files_fixture.h"
#include "files/installer_pick.h"

namespace files {
namespace {

namespace fs = std::filesystem;
using framework::Json;

TEST(Folders, NameRules) {
  const std::pair<std::string, std::optional<std::string>> kCases[] = {
      {"   ", "nom vide"},
      {std::string(256, 'a'), "plus de 255 caractères"},
      {std::string(255, 'a'), std::nullopt},
      {[] {
         std::string s;
         for (int i = 0; i < 128; ++i) s += "\U0001F600";
         return s;
       }(),
       "plus de 255 caractères"},
      {"a:b", "le caractère « : » est interdit"},
      {"a\tb:c", "le caractère « : » est interdit"},
      {"a\tb", "caractère de contrôle interdit"},
      {"rapport.", "un nom ne peut pas finir par un point ou une espace"},
      {"rapport ", "un nom ne peut pas finir par un point ou une espace"},
      {"  rapport", std::nullopt},
      {"con", "« con » est un nom réservé par Windows"},
      {"Com1.txt", "« Com1 » est un nom réservé par Windows"},
      {"NUL .log", "« NUL » est un nom réservé par Windows"},
      {"lpt9", "« lpt9 » est un nom réservé par Windows"},
      {"COM10", std::nullopt},
      {"LPT0", std::nullopt},
      {"console", std::nullopt},
  };
  for (const auto& [name, want] : kCases) {
    SCOPED_TRACE(name.substr(0, 20));
    EXPECT_EQ(folder_name_refusal(name), want);
  }
}

TEST(Folders, CreateDirectory) {
  FilesFixture f;
  const std::string parent = f.root().string();
  const auto make = [&](std::string p, std::string name) {
    return f.call("create_directory", {{"parent", p}, {"name", name}, {"hostSide", true}});
  };
  EXPECT_EQ(make(parent, "Nouveau dossier"),
            "ok " + Json((f.root() / "Nouveau dossier").string()).dump());
  EXPECT_EQ(make(parent, "Nouveau dossier"),
            "error [exists] « Nouveau dossier » existe déjà dans ce dossier.");
  EXPECT_EQ(make("relatif", "x"),
            "error [invalid_parent] Dossier parent invalide : Dossier de destination refusé : « "
            "relatif » n'est pas un chemin absolu.");
  write_file(f.root() / "file.txt", "");
  EXPECT_EQ(make((f.root() / "file.txt").string(), "x"),
            "error [invalid_parent] Dossier parent invalide : « " +
                (f.root() / "file.txt").string() + " » n'est pas un dossier");
  EXPECT_EQ(make(parent, "a:b"),
            "error [invalid_name] Nom de dossier refusé : le caractère « : » est interdit.");
  EXPECT_EQ(f.log_events(),
            (std::vector<std::string>{"mkdir nom=Nouveau dossier host=true",
                                      "mkdir-echec code=exists nom=Nouveau dossier host=true",
                                      "mkdir-echec code=invalid_parent host=true",
                                      "mkdir-echec code=invalid_parent host=true",
                                      "mkdir-echec code=invalid_name host=true"}));
}

TEST(Folders, DeniedForAnOrdinaryUser) {
  FilesFixture f;
  fs::create_directory(f.root() / "locked");
  ::chmod(f.root().c_str(), 0755);  // the ordinary user must reach the folder
  ::chmod((f.root() / "locked").c_str(), 0555);
  // Root may write anywhere: the refusal is checked as an ordinary user in a child.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::getuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
    const auto r = create_directory((f.root() / "locked").string(), "n", f.app().grant(), false,
                                    [](const std::string&) { return false; });
    ::_exit(!r && r.error().text == "[denied] Accès refusé : le système protège ce dossier." ? 0
                                                                                             : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Folders, WellKnownFoldersAndTests) {
  FilesFixture f;
  EXPECT_EQ(f.call("get_home_directory", Json::object()), "ok " + Json(f.home().string()).dump());
  EXPECT_EQ(f.call("get_download_directory", Json::object()),
            "ok " + Json(f.downloads().string()).dump());
  EXPECT_EQ(f.call("get_desktop_directory", Json::object()),
            "ok " + Json((f.home() / "Desktop").string()).dump());
  write_file(f.root() / "abc", "abc");
  EXPECT_EQ(f.call("hash_file_sha256", {{"path", (f.root() / "abc").string()}}),
            "ok \"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"");
  EXPECT_EQ(f.call("hash_file_sha256", {{"path", (f.root() / "none").string()}}),
            "error Ouverture impossible : No such file or directory (os error 2)");
  // Only a regular file is read: a device such as /dev/zero would be read for ever.
  EXPECT_EQ(f.call("hash_file_sha256", {{"path", "/dev/zero"}}),
            "error Ouverture impossible : Invalid argument (os error 22)");
  EXPECT_EQ(f.call("hash_file_sha256", {{"path", f.root().string()}}),
            "error Ouverture impossible : Is a directory (os error 21)");
  fs::create_symlink(f.root() / "gone", f.root() / "dangling");
  EXPECT_EQ(f.call("path_exists", {{"path", (f.root() / "abc").string()}}), "ok true");
  EXPECT_EQ(f.call("path_exists", {{"path", (f.root() / "dangling").string()}}), "ok false");
}

TEST(Folders, InstallerDialogThroughAStubZenity) {
  TempDir bin;
  const fs::path args = bin / "args";
  write_file(bin / "setup.msi", "12345678");
  write_file(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() +
                                 "'\nif [ -n \"$TLP_ZENITY_CANCEL\" ]; then exit 1; fi\necho '" +
                                 (bin / "setup.msi").string() + "'\n");
  ::chmod((bin / "zenity").c_str(), 0755);
  ScopedEnv env;
  env.set("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());
  env.set("DISPLAY", ":99");
  EXPECT_EQ(pick_installer(), (InstallerFile{(bin / "setup.msi").string(), "setup.msi", 8}));
  EXPECT_EQ(read_file(args),
            "--file-selection\n--title=Choisir un installeur à envoyer\n"
            "--file-filter=Installeurs (*.exe;*.msi) | *.exe *.msi\n"
            "--file-filter=Tous les fichiers (*.*) | *\n");
  env.set("TLP_ZENITY_CANCEL", "1");
  EXPECT_EQ(pick_installer(), std::nullopt);
  env.set("DISPLAY", nullptr);
  EXPECT_EQ(pick_installer(), std::nullopt);
}

}  // namespace
}  // namespace files
