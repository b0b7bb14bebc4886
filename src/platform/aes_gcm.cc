#include "platform/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// EVP takes int lengths: longer texts go through in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;

using Update = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

bool run_update(EVP_CIPHER_CTX* ctx, Update update, std::string_view in, unsigned char* out) {
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t done = 0;
  while (done < in.size()) {
    const std::size_t n = std::min(kPiece, in.size() - done);
    int written = 0;
    if (update(ctx, out + done, &written, src + done, static_cast<int>(n)) != 1) return false;
    if (static_cast<std::size_t>(written) != n) return false;  // GCM is a stream mode
    done += n;
  }
  return true;
}

CipherCtx start(bool encrypt, const AesKey& key,
                std::span<const unsigned char, kGcmNonceSize> nonce, std::string_view aad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data(), encrypt) !=
          1) {
    return nullptr;
  }
  int ignored = 0;
  if (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &ignored,
                                       reinterpret_cast<const unsigned char*>(aad.data()),
                                       static_cast<int>(aad.size())) != 1) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

AesKey::AesKey(std::span<const unsigned char, kAesKeySize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

AesKey::~AesKey() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

bool aes256_gcm_seal(const AesKey& key, std::span<const unsigned char, kGcmNonceSize> nonce,
                     std::string_view aad, std::string_view plain, unsigned char* out,
                     std::span<unsigned char, kGcmTagSize> tag) {
  CipherCtx ctx = start(true, key, nonce, aad);
  if (!ctx || !run_update(ctx.get(), EVP_EncryptUpdate, plain, out)) return false;
  int tail = 0;
  unsigned char none[16];
  if (EVP_EncryptFinal_ex(ctx.get(), none, &tail) != 1 || tail != 0) return false;
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                             tag.data()) == 1;
}

bool aes256_gcm_open(const AesKey& key, std::span<const unsigned char, kGcmNonceSize> nonce,
                     std::string_view aad, std::string_view sealed,
                     std::span<const unsigned char, kGcmTagSize> tag, unsigned char* out) {
  CipherCtx ctx = start(false, key, nonce, aad);
  if (!ctx || !run_update(ctx.get(), EVP_DecryptUpdate, sealed, out)) return false;
  // OpenSSL takes the expected tag through a non-const pointer but only reads it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          const_cast<unsigned char*>(tag.data())) != 1) {
    return false;
  }
  int tail = 0;
  unsigned char none[16];
  return EVP_DecryptFinal_ex(ctx.get(), none, &tail) == 1 && tail == 0;
}
