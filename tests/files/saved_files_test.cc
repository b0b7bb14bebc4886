#include "files/saved_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "files/files_fixture.h"
#include "platform/base64.h"
#include "platform/process_runner.h"
#include "platform/shell_handoff.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace files {
namespace {

namespace fs = std::filesystem;
using framework::Json;

std::string saved(const fs::path& path, std::size_t size) {
  return "ok " + Json({{"path", path.string()}, {"size_bytes", size}}).dump();
}

TEST(SavedFiles, TextNamesAndExtensions) {
  struct Case {
    std::string_view requested;
    std::string_view written;
  };
  const Case kCases[] = {
      {"C:\\temp\\Mon rapport.txt", "Mon_rapport.txt"},
      {"...", "export.txt"},
      {"", "export.txt"},
      {"a/b/", "export.txt"},
      {"rapport", "rapport.txt"},
      {".hidden", ".hidden.txt"},
      {"données.csv", "donn_es.csv"},
      {"notes.json", "notes.json.txt"},
      {"NOTES.TXT", "NOTES.TXT"},
      {"journal.LOG", "journal.LOG"},
      {"../../etc/passwd", "passwd.txt"},
      {"résumé.md", "r_sum_.md"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.requested);
    FilesFixture f;
    EXPECT_EQ(f.call("save_text_file", {{"filename", c.requested}, {"content", "x"}}),
              saved(f.downloads() / c.written, 1));
  }
}

TEST(SavedFiles, NumberedNames) {
  FilesFixture f;
  const auto save = [&](std::string name) {
    return f.call("save_text_file", {{"filename", name}, {"content", "é"}});
  };
  EXPECT_EQ(save("export.txt"), saved(f.downloads() / "export.txt", 2));
  EXPECT_EQ(save("export.txt"), saved(f.downloads() / "export (1).txt", 2));
  EXPECT_EQ(save("export.txt"), saved(f.downloads() / "export (2).txt", 2));
  struct Case {
    std::string_view name;
    std::string_view second;
  };
  const Case kCases[] = {{"README", "README (1)"}, {".env", ".env (1)"}, {"a.b.c", "a.b (1).c"}};
  for (const auto& c : kCases) {
    fs::create_directories(f.root() / "plain");
    write_file(f.root() / "plain" / c.name, "");
    EXPECT_EQ(unique_output_path((f.root() / "plain").string(), c.name),
              (f.root() / "plain" / c.second).string());
  }
  // A dangling link takes its name too: nothing is written through it.
  fs::create_symlink(f.root() / "elsewhere", f.downloads() / "lien.txt");
  EXPECT_EQ(save("lien.txt"), saved(f.downloads() / "lien (1).txt", 2));
  EXPECT_FALSE(fs::exists(f.root() / "elsewhere"));
}

TEST(SavedFiles, TextRefusals) {
  FilesFixture f;
  fs::remove_all(f.downloads());
  EXPECT_EQ(f.call("save_text_file", {{"filename", "a"}, {"content", ""}}),
            "error Contenu vide — rien à enregistrer.");
  EXPECT_FALSE(fs::exists(f.downloads()));
  EXPECT_EQ(f.call("save_text_file", {{"filename", "a"}, {"content", " "}}),
            saved(f.downloads() / "a.txt", 1));
  fs::remove_all(f.downloads());
  write_file(f.downloads(), "un fichier");
  EXPECT_EQ(f.call("save_text_file", {{"filename", "a"}, {"content", "x"}}),
            "error Impossible de créer le dossier Téléchargements : Not a directory (os error 20)");
}

TEST(SavedFiles, Screenshots) {
  FilesFixture f;
  const fs::path folder = f.home() / "Pictures/Velmora";
  const std::string png = base64_encode("\x89PNG");
  struct Case {
    std::string_view name;
    std::string data;
    std::string want;
  };
  const Case kCases[] = {
      {"shot.jpg", png, saved(folder / "shot.jpg.png", 4)},
      {"Shot.PNG", png, saved(folder / "Shot.PNG", 4)},
      {"", png, saved(folder / "screenshot.png", 4)},
      {"x", "", "error Empty screenshot data"},
      {"x", "data:image/png;base64," + png,
       "error Invalid base64 screenshot: Invalid symbol 58, offset 4."},
      {"x", "iVBORw1=", "error Invalid base64 screenshot: Invalid last symbol 49, offset 6."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.call("save_screenshot", {{"filename", c.name}, {"dataB64", c.data}}), c.want);
  }
  EXPECT_EQ(read_file(folder / "Shot.PNG"), "\x89PNG");
}

TEST(SavedFiles, NonBlank) {
  EXPECT_EQ(non_blank(std::nullopt), std::nullopt);
  EXPECT_EQ(non_blank(" \u00a0\u3000\t"), std::nullopt);
  EXPECT_EQ(non_blank(" a "), " a ");
}

// Desktop programs on PATH that record their arguments and answer as told.
struct FakeDesktop {
  TempDir dir;
  ScopedEnv env;
  FakeDesktop() {
    env.set("PATH", dir.path().c_str());
    // No session bus: the file manager's service is out of reach.
    env.set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
  }
  void program(const std::string& name, const std::string& body) {
    write_file(dir / name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " +
                               (dir / (name + ".args")).string() + "\n" + body + "\n");
    chmod((dir / name).c_str(), 0755);
  }
  std::string args(const std::string& name) const {
    return fs::exists(dir / (name + ".args")) ? read_file(dir / (name + ".args")) : "";
  }
};

TEST(SavedFiles, QrSaveDialog) {
  FilesFixture f;
  FakeDesktop desk;
  const std::string png = base64_encode("PNG");
  const auto call = [&](std::string name) {
    return f.call("save_qr_png", {{"pngBase64", png}, {"suggestedName", name}});
  };
  desk.program("zenity", "exit 1");
  EXPECT_EQ(call("  "), "ok null");
  EXPECT_EQ(desk.args("zenity"),
            "--file-selection\n--save\n--confirm-overwrite\n--title=Enregistrer le code QR\n"
            "--filename=qr-tessaline.png\n--file-filter=Image PNG (*.png) | *.png\n");
  const fs::path chosen = f.root() / "choisi";
  desk.program("zenity", "echo '" + chosen.string() + "'");
  EXPECT_EQ(call("qr-ABC.png"), "ok " + Json(chosen.string() + ".png").dump());
  EXPECT_EQ(read_file(chosen.string() + ".png"), "PNG");
  EXPECT_EQ(f.call("save_qr_png", {{"pngBase64", "P"}, {"suggestedName", "x"}}),
            "error QR_PNG_DECODE_FAILED: Invalid input length.");
  desk.program("zenity", "echo '" + (f.root() / "missing/x.png").string() + "'");
  EXPECT_EQ(call("x"), "error QR_PNG_WRITE_FAILED: No such file or directory (os error 2)");
}

TEST(SavedFiles, OpenExternalUrl) {
  FilesFixture f;
  FakeDesktop desk;
  const auto open = [&](std::string url) { return f.call("open_external_url", {{"url", url}}); };
  EXPECT_EQ(open("https://example.test/"),
            "error Ouverture du navigateur refusée (code 31).");  // no xdg-open
  for (const char* url : {" https://a.test", "HTTPS://a.test", "ftp://a.test", "file:///etc"}) {
    EXPECT_EQ(open(url), "error URL non autorisée (http/https uniquement).") << url;
  }
  desk.program("xdg-open", "exit 0");
  EXPECT_EQ(open("https://"), "ok null");
  EXPECT_EQ(open("http://a.test/?q=1 2"), "ok null");
  EXPECT_EQ(desk.args("xdg-open"), "https://\nhttp://a.test/?q=1 2\n");
  desk.program("xdg-open", "exit 4");
  EXPECT_EQ(open("https://a.test"), "error Ouverture du navigateur refusée (code 4).");
}

TEST(SavedFiles, QrPrint) {
  FilesFixture f;
  FakeDesktop desk;
  TempDir runtime;
  chmod(runtime.path().c_str(), 0700);
  ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", runtime.path().c_str());
  const fs::path file =
      runtime / "TessalinePro" / ("qr-print-" + std::to_string(getpid()) + ".png");
  EXPECT_EQ(f.call("print_qr_png", {{"pngBase64", base64_encode("PNG")}}),
            "error QR_PRINT_SHELLEXEC_FAILED: 31");
  EXPECT_EQ(read_file(file), "PNG");
  desk.program("lp", "exit 0");
  EXPECT_EQ(f.call("print_qr_png", {{"pngBase64", base64_encode("PNG2")}}), "ok null");
  EXPECT_EQ(desk.args("lp"), file.string() + "\n");
  EXPECT_EQ(read_file(file), "PNG2");
  desk.program("lp", "exit 3");
  EXPECT_EQ(f.call("print_qr_png", {{"pngBase64", base64_encode("PNG")}}),
            "error QR_PRINT_SHELLEXEC_FAILED: 3");
}

TEST(SavedFiles, RevealWithoutBusOpensTheFolder) {
  FilesFixture f;
  FakeDesktop desk;
  EXPECT_EQ(f.call("reveal_in_explorer", Json::object()),
            "error Cannot open Explorer: No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(f.home() / "Videos/Velmora"));
  // xdg-open is started detached: its arguments come through a FIFO, read after each call.
  ASSERT_EQ(mkfifo((desk.dir / "xdg-open.args").c_str(), 0600), 0);
  desk.program("xdg-open", "");
  write_file(f.root() / "a b.webm", "");
  const fs::path missing = f.root() / "nouveau";
  for (const auto& [path, opened] :
       std::vector<std::pair<Json, fs::path>>{{nullptr, f.home() / "Videos/Velmora"},
                                              {(f.root() / "a b.webm").string(), f.root()},
                                              {missing.string(), missing}}) {
    EXPECT_EQ(f.call("reveal_in_explorer", {{"path", path}}), "ok null");
    EXPECT_EQ(desk.args("xdg-open"), opened.string() + "\n");
  }
  EXPECT_TRUE(fs::is_directory(missing));
}

// org.freedesktop.FileManager1 faked by python3-dbusmock on a session bus of the test's own.
struct FakeFileManager {
  std::unique_ptr<ChildProcess> bus;
  std::unique_ptr<ChildProcess> mock;
  std::string address;
  ScopedEnv env;

  FakeFileManager() {
    bus = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    address = bus->read_line(std::chrono::seconds(10)).value_or("");
    env.set("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    mock = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.FileManager1",
        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"});
    gdbus({"wait", "--timeout", "15", "org.freedesktop.FileManager1"});
    for (const char* method : {"ShowItems", "ShowFolders"}) {
      mock_call("AddMethod", {"org.freedesktop.FileManager1", method, "ass", "", ""});
    }
  }
  std::string gdbus(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/gdbus", args[0], "--address", address};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    auto r = run_program(argv, {.time_limit = std::chrono::seconds(15)});
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().text);
    return r ? r->out : "";
  }
  std::string mock_call(const std::string& method, std::vector<std::string> args) {
    std::vector<std::string> argv = {"call",
                                     "--dest",
                                     "org.freedesktop.FileManager1",
                                     "--object-path",
                                     "/org/freedesktop/FileManager1",
                                     "--method",
                                     "org.freedesktop.DBus.Mock." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    return gdbus(argv);
  }
};

TEST(SavedFiles, RevealThroughTheFileManagersBusService) {
  FilesFixture f;
  FakeFileManager fm;
  FakeDesktop desk;
  fm.env.set("DBUS_SESSION_BUS_ADDRESS", fm.address.c_str());
  write_file(f.root() / "a b.webm", "");
  EXPECT_EQ(f.call("reveal_in_explorer", {{"path", (f.root() / "a b.webm").string()}}), "ok null");
  EXPECT_EQ(f.call("reveal_in_explorer", Json::object()), "ok null");
  const std::string calls = fm.mock_call("GetCalls", {});
  EXPECT_NE(calls.find("'ShowItems', [<['" + file_uri((f.root() / "a b.webm").string()) + "']>"),
            std::string::npos)
      << calls;
  EXPECT_NE(
      calls.find("'ShowFolders', [<['" + file_uri((f.home() / "Videos/Velmora").string()) + "']>"),
      std::string::npos)
      << calls;
  EXPECT_EQ(desk.args("xdg-open"), "");
}

TEST(SavedFiles, FileUris) {
  EXPECT_EQ(file_uri("/home/a b/été#1.png"), "file:///home/a%20b/%C3%A9t%C3%A9%231.png");
}

}  // namespace
}  // namespace files
