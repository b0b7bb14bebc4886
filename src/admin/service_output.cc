#include "admin/service_output.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "platform/utf8.h"

namespace admin {
namespace {

constexpr std::string_view kErrMarker = "TLP_SVC_ERR:";
constexpr std::string_view kRcMarker = "TLP_SVC_RC:";
constexpr std::string_view kMarker = "TLP_SVC_";
constexpr std::size_t kMessageChars = 200;

std::string trim(std::string_view text) {
  return encode_utf8(trim_unicode_white_space(decode_utf8_lossy(text)));
}

std::vector<std::string> trimmed_lines(std::string_view output) {
  std::vector<std::string> lines;
  for (;;) {
    const auto lf = output.find('\n');
    lines.push_back(trim(output.substr(0, lf)));
    if (lf == std::string_view::npos) return lines;
    output.remove_prefix(lf + 1);
  }
}

// The script's message after a marker: trimmed, at most 200 characters.
std::string marker_message(std::string_view rest) {
  std::u32string text(trim_unicode_white_space(decode_utf8_lossy(rest)));
  if (text.size() > kMessageChars) text.resize(kMessageChars);
  return encode_utf8(text);
}

std::string unexpected_reply(std::string_view name) {
  return fmt::format("Réponse inattendue de l'hôte pour le service {}.", name);
}

// An unsigned decimal that fits 32 bits, with at most one leading "+".
std::optional<std::uint32_t> parse_return_code(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> previous_mode(std::string_view word) {
  if (word == "Auto" || word == "Automatic") return "automatic";
  if (word == "Manual") return "manual";
  if (word == "Disabled") return "disabled";
  return std::nullopt;
}

}  // namespace

std::string_view start_mode_word(std::uint8_t mode) {
  static constexpr std::string_view kWords[] = {"automatic", "manual", "disabled"};
  return mode < 3 ? kWords[mode] : std::string_view();
}

Result<void> parse_service_action_output(std::string_view output, std::string_view name) {
  const auto lines = trimmed_lines(output);
  for (const auto& line : lines) {
    if (line.size() <= 11 || !line.starts_with(kErrMarker)) continue;
    std::string message = marker_message(std::string_view(line).substr(kErrMarker.size()));
    if (message.empty()) message = fmt::format("Échec de l'action sur le service {}.", name);
    return fail(std::move(message));
  }
  for (const auto& line : lines) {
    if (line == "ok") return {};
  }
  return fail(unexpected_reply(name));
}

Result<ServiceStartupChange> parse_start_mode_output(std::string_view output, std::string_view name,
                                                     std::uint8_t mode) {
  for (const auto& line : trimmed_lines(output)) {
    if (line.size() < kMarker.size() || !line.starts_with(kMarker)) continue;
    if (line == "TLP_SVC_NOTFOUND") return fail(fmt::format("Service introuvable : {}.", name));
    if (line.starts_with(kErrMarker)) {
      std::string message = marker_message(std::string_view(line).substr(kErrMarker.size()));
      if (message.empty()) message = fmt::format("Échec de la modification du service {}.", name);
      return fail(std::move(message));
    }
    if (!line.starts_with(kRcMarker)) return fail(unexpected_reply(name));
    const std::string_view rest = std::string_view(line).substr(kRcMarker.size());
    const auto colon = rest.find(':');
    const std::string code_text = trim(rest.substr(0, colon));
    const std::string previous =
        colon == std::string_view::npos ? std::string() : trim(rest.substr(colon + 1));
    const auto code = parse_return_code(code_text);
    if (!code) return fail(unexpected_reply(name));
    switch (*code) {
      case 0:
        return ServiceStartupChange{previous_mode(previous), std::string(start_mode_word(mode))};
      case 2:
        return fail(
            fmt::format("Accès refusé : Windows interdit de modifier le service {}.", name));
      case 11:
        return fail("Base des services verrouillée : réessayez dans un instant.");
      case 16:
        return fail(fmt::format("Le service {} est en cours de suppression.", name));
      default:
        return fail(
            fmt::format("Windows a refusé la modification du service {} (code {}).", name, *code));
    }
  }
  return fail(unexpected_reply(name));
}

}  // namespace admin
