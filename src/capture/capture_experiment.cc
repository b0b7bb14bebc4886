#include "capture/capture_experiment.h"

#include <fmt/format.h>

#include "platform/data_dirs.h"
#include "platform/machine_files.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace gdm_spike {
namespace fs = std::filesystem;

std::optional<fs::path> find_marker() {
  for (const fs::path& dir : {get_machine_data_dir(), get_user_data_dir()}) {
    const fs::path p = dir / kMarkerName;
    if (machine_file_present(p, FileOwner::RootOrUser)) return p;
  }
  return std::nullopt;
}

GdmSpikeConfig parse_marker_text(std::string_view text) {
  GdmSpikeConfig cfg;
  if (!is_valid_utf8(text)) return cfg;
  std::u32string chars = decode_utf8_lossy(text);
  while (!chars.empty() && chars.front() == U'\uFEFF') chars.erase(chars.begin());
  bool noflag = false;
  for (const std::u32string& w : split_unicode_whitespace(chars)) {
    const std::string word = encode_utf8(w);
    const std::string lower = ascii_lower(word);
    if (lower == "show" || lower == "offscreen") continue;
    if (lower == "noflag") {
      noflag = true;
    } else if (lower == "fakeui") {
      cfg.fakeui = true;
    } else if (lower == "handled") {
      cfg.handled = true;
    } else if (lower == "noquote") {
      cfg.quote = false;
    } else if (word.starts_with("source=")) {
      cfg.source = encode_utf8(trim_unicode_whitespace(w.substr(7)));
    } else {
      cfg.source = word;
    }
  }
  if (noflag) cfg.source.reset();
  return cfg;
}

std::optional<GdmSpikeConfig> read_gdm_spike_config() {
  auto marker = find_marker();
  if (!marker) return std::nullopt;
  const auto text = read_machine_file(*marker, FileOwner::RootOrUser);
  return parse_marker_text(text.value_or(std::string()));
}

std::string describe(const std::optional<GdmSpikeConfig>& config) {
  if (!config) return "désactivé (marqueur absent)";
  const std::string source =
      config->source ? fmt::format("Some({})", debug_quoted(*config->source)) : "None";
  return fmt::format("source={} set_handled={} quote={} fake_ui={}", source, config->handled,
                     config->quote, config->fakeui);
}

std::string gdm_spike_browser_args(const std::optional<GdmSpikeConfig>& config) {
  if (!config) return {};
  std::string out;
  if (config->fakeui) out += " --use-fake-ui-for-media-stream";
  if (config->source && !config->source->empty()) {
    out += " --auto-select-desktop-capture-source=";
    out += config->quote ? "\"" + *config->source + "\"" : *config->source;
  }
  return out;
}

}  // namespace gdm_spike
