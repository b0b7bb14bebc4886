#include "platform/unicode_text.h"

#include <fmt/format.h>

#include "platform/utf8.h"

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::u32string_view trim_unicode_whitespace(std::u32string_view text) {
  while (!text.empty() && is_unicode_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_unicode_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::string trim_unicode_whitespace(std::string_view text) {
  // Decode only to find the edges, so the bytes in between stay exactly as they were.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    const auto first = decode_utf8_lossy(text.substr(begin, std::min<std::size_t>(4, end - begin)));
    if (first.empty() || !is_unicode_whitespace(first.front())) break;
    begin += encode_utf8(first.substr(0, 1)).size();
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto last = decode_utf8_lossy(text.substr(start, end - start));
    if (last.size() != 1 || !is_unicode_whitespace(last.front())) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::u32string> split_unicode_whitespace(std::u32string_view text) {
  std::vector<std::u32string> out;
  std::u32string cur;
  for (char32_t c : text) {
    if (is_unicode_whitespace(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : decode_utf8_lossy(text)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += encode_utf8(std::u32string(1, c));
        }
    }
  }
  return out + "\"";
}

std::string escape_control_characters(std::string_view text) {
  const auto is_c1_lead = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9F;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (is_c1_lead(i)) {
      out +=
          fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(text[++i])));
    } else {
      out += text[i];
    }
  }
  return out;
}
