#include "config/app_context.h"

#include "config/identity.h"
#include "platform/panic.h"

namespace config {
namespace {

SemVer parse_version_or_panic(std::string_view text) {
  auto v = parse_semver(text);
  if (!v) panic("called `Result::unwrap()` on an `Err` value");
  return *v;
}

}  // namespace

AppContext generated_context() {
  AppContext ctx;
  ctx.identity = Identity{std::string(kProductName), std::string(kMainExecutableName),
                          std::string(kVersion), std::string(kIdentifier)};
  ctx.default_window_icon = &default_window_icon();
  ctx.package = PackageInfo{ctx.identity.product_name, parse_version_or_panic(kVersion),
                            kPackageAuthors, kPackageDescription, kPackageName};
  return ctx;
}

}  // namespace config
