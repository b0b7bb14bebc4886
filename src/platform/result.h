// Failures as values. `Error::text` is what the page or the log shows, as is.
#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

struct Error {
  int code = 0;
  std::string text;
};

// libstdc++ 12's std::expected is not [[nodiscard]]; this thin type is, so a dropped error warns.
template <class T>
struct [[nodiscard]] Result : std::expected<T, Error> {
  using std::expected<T, Error>::expected;
};

inline std::unexpected<Error> fail(std::string text, int code = 0) {
  return std::unexpected(Error{code, std::move(text)});
}

// The system's text for errno `err` in the user's locale, with the number: "No such file or
// directory (os error 2)".
std::string os_error_text(int err);

// An error whose text is "<context>: <os_error_text(err)>".
Error system_error(std::string_view context, int err = errno);
