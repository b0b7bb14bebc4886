#include "supervisor/auth_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/base64.h"
#include "shell/shell_app.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace supervisor {
namespace {

namespace fs = std::filesystem;

std::string jwt(std::string_view claims) {
  std::string s = base64_encode(claims);
  while (s.ends_with('=')) s.pop_back();
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return "h." + s + ".sig";
}

// A per-user folder and a master key of the test's own.
struct Store {
  TempDir dir;
  ProtectionScope scope{dir.path() / "keys", nullptr};
  fs::path folder() const { return dir / "TessalinePro"; }
  void put(std::size_t slot, const std::string& record_text) const {
    fs::create_directories(folder());
    auto blob = dpapi_protect(record_text, scope);
    ASSERT_TRUE(blob);
    write_file(folder() / std::string(kSlotFiles[slot]), *blob);
  }
  std::optional<Record> slot(std::size_t i) const {
    return read_auth_slots(folder(), scope).slots[i];
  }
};

TEST(AuthStore, RecordRules) {
  struct Case {
    std::string_view name;
    std::string text;
    bool valid;
    std::uint64_t saved_at;
  };
  const Case kCases[] = {
      {"full", R"({"v":1,"gen":3,"savedAt":9,"accessToken":"a","refreshToken":"r"})", true, 9},
      {"savedAt missing", R"({"v":1,"gen":3})", true, 0},
      {"v ignored, extra key ignored", R"({"v":4,"gen":3,"x":[1]})", true, 0},
      {"gen missing", R"({"v":1,"savedAt":9})", false, 0},
      {"v missing", R"({"gen":1})", false, 0},
      {"v too wide", R"({"v":4294967296,"gen":1})", false, 0},
      {"gen negative", R"({"v":1,"gen":-1})", false, 0},
      {"gen fraction", R"({"v":1,"gen":1.0})", false, 0},
      {"key twice", R"({"v":1,"gen":1,"gen":2})", false, 0},
      {"token not a text", R"({"v":1,"gen":1,"accessToken":5})", false, 0},
      {"text after", R"({"v":1,"gen":1} x)", false, 0},
      {"blanks after", "{\"v\":1,\"gen\":1} \n", true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_auth_record(c.text);
    ASSERT_EQ(r.has_value(), c.valid);
    if (r) {
      EXPECT_EQ(r->saved_at, c.saved_at);
    }
  }
  Record r{1, 2, 3, "a", std::nullopt};
  EXPECT_EQ(record_json(r), R"({"v":1,"gen":2,"savedAt":3,"accessToken":"a","refreshToken":null})");
}

TEST(AuthStore, SlotsGenerationsAndStates) {
  LogCapture log;
  Store s;
  EXPECT_EQ(load_auth_session(s.folder(), s.scope).state, "absent");

  // A fresh profile: slot a, generation 1, in a private folder.
  auto gen = save_auth_session(s.folder(), "acc", jwt(R"({"jti":"0123456789ab","iat":17})"),
                               "écriture", 1000, s.scope);
  ASSERT_TRUE(gen) << gen.error().text;
  EXPECT_EQ(*gen, 1u);
  struct stat st {};
  ASSERT_EQ(::stat(s.folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  ASSERT_EQ(::stat((s.folder() / "session-a.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(read_file(s.folder() / "session-a.bin").find("acc"), std::string::npos);
  auto loaded = load_auth_session(s.folder(), s.scope);
  EXPECT_EQ(stored_session_json(loaded).dump(),
            R"({"state":"tokens","accessToken":"acc","refreshToken":")" +
                jwt(R"({"jti":"0123456789ab","iat":17})") + R"(","gen":1,"savedAt":1000})");

  // Generation 7 in slot a, nothing valid in b: b gets 8.
  s.put(0, R"({"v":1,"gen":7,"savedAt":5,"accessToken":"a7","refreshToken":"r7"})");
  write_file(s.folder() / "session-b.bin", "cut short");
  gen = save_auth_session(s.folder(), "a8", "r8", "rotation", 2000, s.scope);
  ASSERT_TRUE(gen);
  EXPECT_EQ(*gen, 8u);
  EXPECT_EQ(s.slot(1)->gen, 8u);
  EXPECT_EQ(s.slot(0)->gen, 7u);

  // Equal generations: b counts as newest, so a is overwritten.
  s.put(0, R"({"v":1,"gen":8,"accessToken":"x","refreshToken":"y"})");
  EXPECT_EQ(load_auth_session(s.folder(), s.scope).access_token, "a8");
  gen = save_auth_session(s.folder(), std::nullopt, "r9", "refresh token absent", 3000, s.scope);
  EXPECT_EQ(*gen, 9u);
  EXPECT_EQ(s.slot(0)->gen, 9u);
  // A refresh token without an access token is a cleared record.
  loaded = load_auth_session(s.folder(), s.scope);
  EXPECT_EQ(stored_session_json(loaded).dump(),
            R"({"state":"cleared","accessToken":null,"refreshToken":null,"gen":9,"savedAt":3000})");

  gen = save_auth_session(s.folder(), std::nullopt, std::nullopt, "effacement", 4000, s.scope);
  EXPECT_EQ(*gen, 10u);

  // Slots sealed under another key are read but not valid.
  Store other;
  EXPECT_EQ(load_auth_session(s.folder(), other.scope).state, "unreadable");

  const auto records = log.records();
  const std::vector<std::string> want = {
      "INFO frontend: [auth] écrit (écriture) : gen=1 sid=01234567 iat=17",
      "INFO frontend: [auth] écrit (rotation) : gen=8 illisible",
      "INFO frontend: [auth] écrit (refresh token absent) : gen=9 illisible",
      "INFO frontend: [auth] session fermée localement (effacement) : gen=10"};
  EXPECT_EQ(records, want);
}

TEST(AuthStore, FailedSaveKeepsTheNewestSlot) {
  LogCapture log;
  Store s;
  s.put(0, R"({"v":1,"gen":4,"accessToken":"a","refreshToken":"r"})");
  fs::create_directory(s.folder() / "session-b.bin");  // the target cannot be opened
  auto gen = save_auth_session(s.folder(), "a5", "r5", "rotation", 1, s.scope);
  ASSERT_FALSE(gen);
  EXPECT_TRUE(
      gen.error().text.starts_with("ouverture " + (s.folder() / "session-b.bin").string() + ": "))
      << gen.error().text;
  EXPECT_EQ(load_auth_session(s.folder(), s.scope).gen, 4u);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0],
            "WARN frontend: [auth] écriture durable ÉCHOUÉE (rotation) : " + gen.error().text);
}

TEST(AuthStore, JwtSummary) {
  struct Case {
    std::string_view name;
    std::string token;
    std::string want;
  };
  const Case kCases[] = {
      {"jti cut to 8", jwt(R"({"jti":"abcdefghijkl","iat":1700000000})"),
       "sid=abcdefgh iat=1700000000"},
      {"jti cut by characters", jwt(R"({"jti":"éééééééééé"})"), "sid=éééééééé iat=?"},
      {"no jti", jwt(R"({"iat":-5})"), "sid=? iat=-5"},
      {"iat too large", jwt(R"({"jti":"a","iat":9223372036854775808})"), "sid=a iat=?"},
      {"iat fraction", jwt(R"({"jti":"a","iat":1.5})"), "sid=a iat=?"},
      {"not an object", jwt("[1]"), "sid=? iat=?"},
      {"without a dot", "abc", "illisible"},
      {"payload not base64url", "h.*.s", "illisible"},
      {"payload not JSON", jwt("nope"), "illisible"},
      {"padded payload", "h." + base64_encode(R"({"jti":"z"})") + ".s", "sid=z iat=?"},
      {"one dot only", "h." + jwt(R"({"jti":"q"})").substr(2, jwt(R"({"jti":"q"})").size() - 6),
       "sid=q iat=?"},
  };
  for (const auto& c : kCases) EXPECT_EQ(summarize_jwt_claims(c.token), c.want) << c.name;
}

TEST(AuthStore, StorageDiagnosisLogsTheFirstTenAlerts) {
  TempDir home;
  {
    LogCapture log;
    diagnose_web_storage(home.path(), 1000);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(
        log.records()[0],
        "INFO frontend: [auth] base Local Storage WebView2 absente (" +
            (home / "com.quorvant.tessalinepro/EBWebView/Default/Local Storage/leveldb").string() +
            ")");
  }
  const fs::path db = home / "com.quorvant.tessalinepro/EBWebView/Default/Local Storage/leveldb";
  fs::create_directories(db);
  std::string log_text, old_text;
  for (int i = 0; i < 15; ++i)
    log_text += "2026/12/13 Recovering log #" + std::to_string(i) + ": corrupted\r\n";
  log_text += "fine line\n";
  for (int i = 0; i < 10; ++i) old_text += "Missing file " + std::to_string(i) + "\n";
  write_file(db / "LOG", log_text);
  write_file(db / "LOG.old", old_text + std::string(300, 'x') + " ERROR");
  write_file(db / "CURRENT", "MANIFEST-000001\n");
  struct stat st {};
  ASSERT_EQ(::stat((db / "CURRENT").c_str(), &st), 0);
  LogCapture log;
  diagnose_web_storage(home.path(), static_cast<std::uint64_t>(st.st_mtim.tv_sec) + 42);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 11u);
  EXPECT_EQ(records[0],
            "INFO frontend: [auth] base Local Storage WebView2 : CURRENT modifié il y a 42 s, 26 "
            "ligne(s) d'alerte LevelDB");
  EXPECT_EQ(records[1],
            "WARN frontend: [auth] LevelDB LOG: 2026/12/13 Recovering log #0: corrupted");
  EXPECT_EQ(records[10],
            "WARN frontend: [auth] LevelDB LOG: 2026/12/13 Recovering log #9: corrupted");

  // The lines the filter lets through, each cut to 200 characters.
  const auto lines = match_storage_repair_keyword(std::string(300, 'y') + " Lost\nok\nrepair");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(200, 'y'));
  EXPECT_EQ(lines[1], "repair");

  // CURRENT in the future: the age is unknown.
  LogCapture later;
  diagnose_web_storage(home.path(), static_cast<std::uint64_t>(st.st_mtim.tv_sec) - 1);
  EXPECT_NE(later.records()[0].find("il y a ?, 26 ligne(s)"), std::string::npos);
}

TEST(AuthStore, CommandsOnThePerUserFolder) {
  TempDir data;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", data.path().c_str());
  shell::ShellApp app;
  EXPECT_EQ(shell::show(app.call("auth_store_save", framework::Json{{"accessToken", "a"}})),
            "error command auth_store_save missing required key reason");
  EXPECT_EQ(shell::show(app.call("auth_store_save",
                                 framework::Json{
                                     {"accessToken", 5}, {"refreshToken", "r"}, {"reason", "x"}}))
                .substr(0, 40),
            "error invalid args `accessToken` for com");
  EXPECT_FALSE(fs::exists(data / "TessalinePro/session-a.bin"));
  EXPECT_EQ(
      shell::show(app.call("auth_store_load")),
      R"(ok {"state":"absent","accessToken":null,"refreshToken":null,"gen":null,"savedAt":null})");
  EXPECT_EQ(shell::show(app.call("auth_store_save", framework::Json{{"accessToken", "a"},
                                                                    {"refreshToken", "r"},
                                                                    {"reason", "écriture"}})),
            "ok 1");
  const std::string loaded = shell::show(app.call("auth_store_load"));
  EXPECT_TRUE(
      loaded.starts_with(R"(ok {"state":"tokens","accessToken":"a","refreshToken":"r","gen":1,)"))
      << loaded;
}

}  // namespace
}  // namespace supervisor
