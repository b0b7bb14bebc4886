// Sealing 1 MiB recording chunks with seal_recording_chunk (fresh nonce from getrandom, fresh
// cipher context, the record assembled in one new buffer) against bare OpenSSL AES-256-GCM on the
// same bytes with one reused context and output buffer. Aim: within 1.2x of the bare time.
//
//   build/dev/tests/files/bench/tlp_recording_benchmark
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "files/recording_format.h"

namespace {

constexpr std::size_t kChunk = 1u << 20;

std::string chunk_bytes() {
  std::string bytes(kChunk, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  return bytes;
}

AesKey bench_key() {
  std::array<unsigned char, kAesKeySize> bytes{};
  bytes.fill(0x5a);
  return AesKey(bytes);
}

void BM_SealRecordingChunk(benchmark::State& state) {
  const std::string chunk = chunk_bytes();
  const AesKey key = bench_key();
  for (auto _ : state) {
    auto record = files::seal_recording_chunk(key, chunk);
    if (!record) state.SkipWithError("sealing failed");
    benchmark::DoNotOptimize(record->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_BareOpenSslGcm(benchmark::State& state) {
  const std::string chunk = chunk_bytes();
  const AesKey key = bench_key();
  std::string out(kChunk, '\0');
  unsigned char nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  unsigned char tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.bytes().data(), nonce);
    EVP_EncryptUpdate(ctx, nullptr, &n,
                      reinterpret_cast<const unsigned char*>(files::kRecordingLabel.data()), 16);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(chunk.data()),
                      static_cast<int>(chunk.size()));
    EVP_EncryptFinal_ex(ctx, tag, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(out.data());
    ++nonce[0];
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

BENCHMARK(BM_SealRecordingChunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareOpenSslGcm)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
