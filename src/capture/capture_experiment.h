// The capture opt-in experiment, switched on by the marker file `gdm-spike.enable` (machine data
// folder first, then the per-user data folder). Its words extend the browser switches at
// start-up and drive the main page's capture self-test. Without a marker nothing happens.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gdm_spike {

inline constexpr std::string_view kMarkerName = "gdm-spike.enable";

struct GdmSpikeConfig {
  std::optional<std::string> source;
  bool handled = false;
  bool quote = true;
  bool fakeui = false;
  bool operator==(const GdmSpikeConfig&) const = default;
};

// The first marker that exists, in search order; nothing when neither exists. Only a regular
// file of root or of this user counts (platform/machine_files.h).
std::optional<std::filesystem::path> find_marker();

// The words of a marker's text (not valid UTF-8 counts as empty).
GdmSpikeConfig parse_marker_text(std::string_view text);

// The parsed first marker, or nothing; an unreadable marker counts as empty.
std::optional<GdmSpikeConfig> read_gdm_spike_config();

// "source=Some(\"X\") set_handled=false quote=true fake_ui=false", or
// "désactivé (marqueur absent)" without a marker.
std::string describe(const std::optional<GdmSpikeConfig>& config);

// Appended directly to the fixed browser switches; empty without a marker.
std::string gdm_spike_browser_args(const std::optional<GdmSpikeConfig>& config);

}  // namespace gdm_spike
