#include "framework/permissions.h"

#include <algorithm>

namespace framework {
namespace {

// "internal_toggle_devtools" -> "internal-toggle-devtools"
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// A plugin's two permissions per command, "allow-<c>" and "deny-<c>".
std::vector<Permission> allow_and_deny(std::initializer_list<std::string_view> commands) {
  std::vector<Permission> out;
  for (auto c : commands) {
    out.push_back({"allow-" + dashed(c), {std::string(c)}, {}});
    out.push_back({"deny-" + dashed(c), {}, {std::string(c)}});
  }
  return out;
}

// The plugin part of a full command name: "core:webview" -> "webview".
std::string plugin_name(std::string_view manifest_key) {
  constexpr std::string_view kCore = "core:";
  if (manifest_key.starts_with(kCore)) manifest_key.remove_prefix(kCore.size());
  return std::string(manifest_key);
}

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, text); });
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<Manifest> builtin_manifests() {
  // The web-view plugin's developer-tools toggle is the one built-in command of this
  // framework; a capability may deny it at run time.
  return {
      Manifest{"core", {"core:webview:default"}, {}},
      Manifest{"core:webview", {"allow-internal-toggle-devtools"},
               allow_and_deny({"internal_toggle_devtools"})},
  };
}

PermissionLayer::PermissionLayer(std::vector<Manifest> manifests)
    : manifests_(std::move(manifests)) {}

const Manifest* PermissionLayer::manifest(std::string_view key) const {
  for (const auto& m : manifests_) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

Result<void> PermissionLayer::collect(std::string_view reference,
                                      std::vector<const Permission*>& out,
                                      std::vector<std::string>& owners, int depth) const {
  if (depth > 4) return fail("permission set nested too deeply: " + std::string(reference));
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return fail("unknown permission " + std::string(reference));
  const std::string_view key = reference.substr(0, colon);
  const std::string_view name = reference.substr(colon + 1);
  const Manifest* m = manifest(key);
  if (m == nullptr) return fail("unknown manifest " + std::string(key));
  if (name == "default") {
    for (const auto& member : m->default_set) {
      // The "core" manifest lists whole sets of other manifests; the others list their own
      // permission identifiers.
      const std::string ref =
          member.find(':') != std::string::npos ? member : std::string(key) + ":" + member;
      if (auto r = collect(ref, out, owners, depth + 1); !r) return r;
    }
    return {};
  }
  for (const auto& p : m->permissions) {
    if (p.identifier == name) {
      out.push_back(&p);
      owners.push_back(plugin_name(key));
      return {};
    }
  }
  return fail("unknown permission " + std::string(reference));
}

Result<void> PermissionLayer::add_capability(const Capability& capability) {
  std::vector<const Permission*> found;
  std::vector<std::string> owners;
  for (const auto& reference : capability.permissions) {
    if (auto r = collect(reference, found, owners, 0); !r) return r;
  }
  const Grant grant{capability.local, capability.remote_urls, capability.windows,
                    capability.webviews};
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& c : found[i]->allow) allowed_["plugin:" + owners[i] + "|" + c].push_back(grant);
    for (const auto& c : found[i]->deny) denied_["plugin:" + owners[i] + "|" + c].push_back(grant);
  }
  return {};
}

bool PermissionLayer::allows(std::string_view full_command, const CallOrigin& origin) const {
  std::lock_guard lock(mutex_);
  if (denied_.find(full_command) != denied_.end()) return false;
  auto it = allowed_.find(full_command);
  if (it == allowed_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Grant& g) {
    const bool context = origin.local ? g.local : any_match(g.remote_urls, origin.url);
    return context && any_match(g.windows, origin.window) &&
           any_match(g.webviews, origin.webview);
  });
}

}  // namespace framework
