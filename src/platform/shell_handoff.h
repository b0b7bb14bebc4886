// Handing things to the desktop: the Save dialog (zenity), printing a file (lp) and showing a
// file or folder in the file manager (org.freedesktop.FileManager1 on the session bus, else
// xdg-open of the folder). Every program gets its arguments as an argument vector, never through
// a shell.
//
// Thread: any; each call blocks its caller while its program runs (the dialog until the user
// answers), so commands call these from the asynchronous runtime.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

// The shell's code for "no program is associated", given when the program is missing.
inline constexpr int kShellNoProgram = 31;

struct SaveDialog {
  std::string title;
  std::string filter_label;    // "Image PNG (*.png)"
  std::string filter_pattern;  // "*.png"
  std::string initial_name;
  std::string default_extension;  // "png": added to a chosen name that has no extension
};

// The chosen path, or nothing when the user cancelled or no dialog could be shown.
std::optional<std::string> ask_save_path(const SaveDialog& dialog);

// Runs `argv` (a spooler client such as lp, which returns at once) and waits five seconds at
// most: success when it exits 0; a non-zero exit N gives the code N, a program that cannot be
// started kShellNoProgram, one still running at the limit is ended and gives 0.
Result<void> run_shell_verb(const std::vector<std::string>& argv);

// Shows `path` in the file manager: selected in its folder when `is_file`, else the folder
// itself. Fails with the system's error when neither the file manager's bus service nor xdg-open
// can be reached.
Result<void> show_in_file_manager(const std::string& path, bool is_file);

// "file://" + the path with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::string& path);
