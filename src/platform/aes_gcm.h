// AES-256-GCM (NIST SP 800-38D) through OpenSSL's EVP interface: a 32-byte key, a 12-byte nonce
// as the 96-bit IV, a 16-byte tag and associated data. Every call uses a cipher context of its
// own, so nothing is shared between calls or threads; the tag is checked by OpenSSL in constant
// time. The protected blobs and the encrypted recordings both seal with it.
//
// Thread: any.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// A key that wipes its bytes (OPENSSL_cleanse) when it goes, copies included.
class AesKey {
 public:
  AesKey() = default;
  explicit AesKey(std::span<const unsigned char, kAesKeySize> bytes);
  AesKey(const AesKey&) = default;
  AesKey& operator=(const AesKey&) = default;
  ~AesKey();

  std::span<const unsigned char, kAesKeySize> bytes() const { return bytes_; }
  std::span<unsigned char, kAesKeySize> bytes() { return bytes_; }

 private:
  std::array<unsigned char, kAesKeySize> bytes_{};
};

// Encrypts `plain` into `out` (plain.size() bytes; it may be the same memory as `plain`) and
// writes the tag to `tag`. False when OpenSSL fails.
bool aes256_gcm_seal(const AesKey& key, std::span<const unsigned char, kGcmNonceSize> nonce,
                     std::string_view aad, std::string_view plain, unsigned char* out,
                     std::span<unsigned char, kGcmTagSize> tag);

// Decrypts `sealed` into `out` (sealed.size() bytes). False when the tag does not match the key,
// nonce, associated data and ciphertext, or OpenSSL fails; `out` then holds nothing usable.
bool aes256_gcm_open(const AesKey& key, std::span<const unsigned char, kGcmNonceSize> nonce,
                     std::string_view aad, std::string_view sealed,
                     std::span<const unsigned char, kGcmTagSize> tag, unsigned char* out);
