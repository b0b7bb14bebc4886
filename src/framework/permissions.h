// The permission layer in front of the command handler. Built-in framework commands are named
// "plugin:<plugin>|<command>" and pass only when a capability grants them; this build grants
// none, so every one is refused. The program's own commands have no manifest and are not
// subject to the layer.
//
// Thread: any; one lock, held while a check reads the tables or a capability is merged.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace framework {

struct Permission {
  std::string identifier;  // "allow-<command>" / "deny-<command>", "_" written as "-"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Manifest {
  std::string key;                       // "core:webview", or "core" for the set of defaults
  std::vector<std::string> default_set;  // permission identifiers, or "<key>:default" for "core"
  std::vector<Permission> permissions;
};

struct Capability {
  std::string identifier;
  bool local = true;                     // applies to the application's own pages
  std::vector<std::string> remote_urls;  // URL patterns of remote pages it applies to
  std::vector<std::string> windows;      // label patterns ("*" matches every label)
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;  // "<manifest key>:<permission or set>"
};

// Who made a call: the window and web view labels, and whether the page is on the application
// origin (local) with its URL.
struct CallOrigin {
  std::string window;
  std::string webview;
  bool local = true;
  std::string url;
};

class PermissionLayer {
 public:
  explicit PermissionLayer(std::vector<Manifest> manifests);

  // Resolves `capability` against the manifests and merges its grants and denials; fails on a
  // manifest, permission or set that does not exist, and then changes nothing.
  Result<void> add_capability(const Capability& capability);
  // Whether `full_command` ("plugin:webview|internal_toggle_devtools") is granted to `origin`.
  // Any denial refuses, whatever its context.
  bool allows(std::string_view full_command, const CallOrigin& origin) const;

 private:
  struct Grant {
    bool local = true;
    std::vector<std::string> remote_urls;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
  };

  const Manifest* manifest(std::string_view key) const;
  Result<void> collect(std::string_view reference, std::vector<const Permission*>& out,
                       std::vector<std::string>& owners, int depth) const;

  std::vector<Manifest> manifests_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
  std::map<std::string, std::vector<Grant>, std::less<>> denied_;
};

// The manifests of this framework's built-in commands.
std::vector<Manifest> builtin_manifests();

// "*" matches any text, "?" any one character; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace framework
