// The technician's choice of an installer to send: the desktop's file dialog (zenity), then the
// chosen file's name and size.
//
// Thread: a task of the asynchronous runtime (the dialog waits for the person).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/invocation.h"
#include "platform/json_codec.h"

namespace files {

struct InstallerFile {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  bool operator==(const InstallerFile&) const = default;
};

// The dialog's argument vector.
std::vector<std::string> installer_dialog_argv(const std::string& zenity);

// Nothing when the dialog is cancelled, cannot be shown (no zenity, no display) or answers a
// blank path.
std::optional<InstallerFile> pick_installer();

void pick_installer_file(framework::Invocation inv);

}  // namespace files

template <>
struct jsonio::Struct<files::InstallerFile> {
  using S = files::InstallerFile;
  static constexpr std::string_view kName = "InstallerFile";
  static constexpr auto kFields =
      std::tuple{field("path", &S::path), field("name", &S::name), field("size", &S::size)};
};
