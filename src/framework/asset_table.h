// The pages embedded in the executable: one Brotli stream (22-bit window) per file, keyed by its
// path with one leading "/", sorted by key; and the content-security hashes of every script
// ("'sha256-<base64>'" of the decoded bytes). The build generates one table from the page folder.
#pragma once

#include <span>
#include <string_view>

namespace framework {

struct EmbeddedAsset {
  std::string_view key;     // "/assets/main-jM4hXp47.js"
  std::string_view brotli;  // the compressed bytes
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;          // sorted by key
  std::span<const std::string_view> script_hashes;  // in the order of the file names, case-blind
};

// The table compiled into this program.
const AssetTable& embedded_assets();

}  // namespace framework
