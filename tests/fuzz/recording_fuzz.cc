// The encrypted recording file (".tlpv") as a technician's viewer or a disk hands it back.
// Any bytes as a file get an answer; oracle: a file made of sealed chunks opens whole, giving back
// exactly those chunks in order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "files/recording_format.h"
#include "platform/random_source.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

files::KeyLookup fixed_key(const AesKey& key) {
  return [key](const std::string& id) -> std::optional<AesKey> {
    if (id == "k1") return key;
    return std::nullopt;
  };
}

// Deterministic nonces, so every input replays the same.
class CountingSource final : public RandomSource {
 public:
  Result<void> fill(std::span<unsigned char> out) override {
    for (auto& b : out) b = static_cast<unsigned char>(next_++);
    return {};
  }

 private:
  unsigned next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  AesKey key;
  key.bytes()[0] = 7;

  // The input as a whole file: any answer but a crash.
  (void)files::open_recording_file(bytes, fixed_key(key));
  (void)files::open_recording_records(key, bytes);

  // The input cut in chunks at its 0xff bytes, sealed, then opened back.
  CountingSource nonces;
  std::string file = "TLPV";
  file += static_cast<char>(files::kRecordingVersion);
  file += '\2';
  file += "k1";
  std::string chunks;
  for (std::size_t start = 0; start <= bytes.size();) {
    const auto end = std::min(bytes.find('\xff', start), bytes.size());
    const auto chunk = bytes.substr(start, end - start);
    auto record = files::seal_recording_chunk(key, chunk, nonces);
    check(record.has_value());
    file += *record;
    chunks += chunk;
    start = end + 1;
  }
  auto opened = files::open_recording_file(file, fixed_key(key));
  check(opened.has_value() && opened->plain == chunks && !opened->damaged);
  return 0;
}
