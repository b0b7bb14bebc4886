// tests/files/golden/recording holds a recording made once by the program: session.tlpv, the
// chunks it was made from (chunk-1.bin .. chunk-3.bin), and the user's key material under a data
// home (TessalinePro/protected-blob.key, "Tessaline Pro"/recording-keys.json). Every build must
// decrypt it to exactly those chunks: a change of the record layout, the label, the key ring or
// the protected-blob format shows here.
#include <gtest/gtest.h>

#include "files/recording_format.h"
#include "files/recording_key_ring.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace files {
namespace {

TEST(GoldenRecording, DecryptsToItsChunksThroughTheKeyRing) {
  TempDir home;
  const fs::path golden = TLP_GOLDEN_RECORDING_DIR;
  fs::copy(golden, home.path(), fs::copy_options::recursive);
  // A checkout does not keep the key file private; the program would warn and fix it.
  fs::permissions(home / "TessalinePro" / "protected-blob.key",
                  fs::perms::owner_read | fs::perms::owner_write);
  ScopedEnv env;
  env.set("XDG_DATA_HOME", home.path().c_str());

  const std::string file = read_file(golden / "session.tlpv");
  SystemClock clock;
  const KeyRingContext ring = current_key_ring(clock);
  const KeyLookup lookup = [&](const std::string& id) { return lookup_recording_key(id, ring); };
  auto plain = open_recording_file(file, lookup);
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_FALSE(plain->damaged);
  EXPECT_EQ(plain->plain, read_file(golden / "chunk-1.bin") + read_file(golden / "chunk-2.bin") +
                              read_file(golden / "chunk-3.bin"));

  // Record 1's tag is its last 16 bytes: header 6 + 8, then 4 + 12 + 48 + 16.
  std::string tampered = file;
  tampered[14 + 80 - 1] ^= 0x01;
  auto refused = open_recording_file(tampered, lookup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "aucune frame déchiffrable (clé incorrecte ou fichier corrompu)");
}

}  // namespace
}  // namespace files
