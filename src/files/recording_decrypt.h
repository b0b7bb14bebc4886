// Turns an encrypted recording back into a playable WebM file in the private temporary folder +
// "Velmora", named after the input ("x.tlpv" gives "x.webm"). The input is never changed.
//
// The command layer gives the key lookup, the temporary folder and the writer that puts the bytes
// in a new file at a free name; it then shows the file.
//
// Thread: any; it holds no lock and reads the key ring without the recording lock.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "files/recording_format.h"
#include "platform/result.h"

namespace files {

inline constexpr const char* kDecryptedFolderName = "Velmora";

// The input's file name without its last extension, + ".webm"; "recording.webm" when the path
// names no file.
std::string decrypted_recording_name(const std::filesystem::path& input);

struct DecryptServices {
  KeyLookup lookup;
  std::function<Result<std::filesystem::path>()> temp_folder;
  // Writes `bytes` to a new file for `name` in `folder` (a free name, nothing replaced) and
  // answers its path.
  std::function<Result<std::string>(const std::string& folder, std::string_view name,
                                    std::string_view bytes)>
      write_new;
};

struct DecryptedRecording {
  std::string path;  // the decrypted copy
  // Only the first `records` records could be read (a torn or altered record, or a file that
  // ends inside one): the copy holds them and nothing after.
  bool damaged = false;
  std::size_t records = 0;
};

// The decrypted copy. Errors: "lecture <path>: <system error>", the format's texts,
// "Cannot create temp folder: <error>", "Cannot write decrypted file: <error>".
Result<DecryptedRecording> decrypt_recording_file(const std::string& path,
                                                  const DecryptServices& with);

// What the page is told of a damaged recording: how much was recovered and where.
std::string damaged_recording_text(const DecryptedRecording& decrypted);

}  // namespace files
