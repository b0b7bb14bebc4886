// Data protected for the current user, the program's counterpart of the Windows data-protection
// API (CryptProtectData / CryptUnprotectData in user scope, no entropy, no prompt).
//
// A per-user 32-byte master key lives in the 0600 file "protected-blob.key" of the per-user data
// folder; the first protection makes it. A blob is the version byte 1, a 12-byte nonce, the
// AES-256-GCM ciphertext and its 16-byte tag, with a fixed label as associated data. As with the
// Windows API, the user's own processes can unprotect; other users and a blob copied without the
// key cannot.
//
// Failures are texts beginning "CryptProtectData: " or "CryptUnprotectData: ". A blob that does not
// authenticate (another user's, damaged, cut) fails with the invalid-data code 0x8007000D in
// Error::code, as on Windows; a system failure keeps its errno there.
//
// Thread: any. Nothing is kept between calls: each call reads the key file again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/random_source.h"
#include "platform/result.h"

inline constexpr const char* kMasterKeyFileName = "protected-blob.key";
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
inline constexpr int kInvalidDataCode = static_cast<int>(0x8007000Du);

// Where the master key lives and where its random bytes and nonces come from.
struct ProtectionScope {
  std::filesystem::path key_folder;  // the per-user data folder
  RandomSource* random = nullptr;    // the system source when null
};

// The current user's scope: the per-user data folder and the system random source.
ProtectionScope current_user_protection();

// Seals `data` for the scope's user, making the master key first when there is none.
Result<std::string> dpapi_protect(std::string_view data,
                                  const ProtectionScope& scope = current_user_protection());

// The bytes that `blob` protects. They are often secret: the caller wipes them after use.
Result<std::string> dpapi_unprotect(std::string_view blob,
                                    const ProtectionScope& scope = current_user_protection());
