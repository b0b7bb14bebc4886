#include "files/installer_pick.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "command/reply.h"
#include "files/transfer_names.h"
#include "platform/log.h"
#include "platform/process_runner.h"
#include "platform/unicode_text.h"

namespace files {
namespace {

constexpr std::string_view kLog = "tessaline_pro::files";
// The dialog waits for the person; an hour is more than anyone keeps it open.
constexpr std::chrono::hours kDialogLimit{1};

}  // namespace

std::vector<std::string> installer_dialog_argv(const std::string& zenity) {
  return {zenity, "--file-selection", "--title=Choisir un installeur à envoyer",
          "--file-filter=Installeurs (*.exe;*.msi) | *.exe *.msi",
          "--file-filter=Tous les fichiers (*.*) | *"};
}

std::optional<InstallerFile> pick_installer() {
  const char* display = std::getenv("DISPLAY");
  const auto zenity = find_program("zenity");
  if (!zenity || display == nullptr || *display == '\0') {
    hostlog::warn(kLog,
                  "pick_installer_file: pas de dialogue de fichiers (zenity ou affichage "
                  "absent)");
    return std::nullopt;
  }
  RunOptions options;
  options.time_limit = kDialogLimit;
  auto run = run_program(installer_dialog_argv(*zenity), options);
  if (!run) {
    hostlog::warn(kLog, "pick_installer_file: {}", run.error().text);
    return std::nullopt;
  }
  if (run->exit_code != 0) return std::nullopt;
  std::string path = run->out;
  if (const std::size_t nul = path.find('\0'); nul != std::string::npos) path.resize(nul);
  while (!path.empty() && path.back() == '\n') path.pop_back();
  if (trim_unicode_whitespace(path).empty()) return std::nullopt;
  std::string name = path_base_name(path);
  if (name.empty()) name = "installeur";
  struct stat st {};
  const std::uint64_t size =
      ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return InstallerFile{path, std::move(name), size};
}

void pick_installer_file(framework::Invocation inv) {
  command::reply(inv, pick_installer());
}

}  // namespace files
