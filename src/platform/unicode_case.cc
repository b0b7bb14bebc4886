#include "platform/unicode_case.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

std::string unicode_lower(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &utf16_len, text.data(), static_cast<int32_t>(text.size()),
                       0xFFFD, nullptr, &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> utf16(static_cast<std::size_t>(utf16_len) + 1);
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen a text (İ gives i + U+0307): ask for the size first.
  status = U_ZERO_ERROR;
  const int32_t lower_len = u_strToLower(nullptr, 0, utf16.data(), utf16_len, "", &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> lower(static_cast<std::size_t>(lower_len) + 1);
  u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), utf16_len, "",
               &status);
  if (U_FAILURE(status)) return std::string(text);
  status = U_ZERO_ERROR;
  int32_t out_len = 0;
  u_strToUTF8(nullptr, 0, &out_len, lower.data(), lower_len, &status);
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(out_len), '\0');
  u_strToUTF8(out.data(), out_len + 1, &out_len, lower.data(), lower_len, &status);
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  if (U_FAILURE(status)) return std::string(text);
  return out;
}
