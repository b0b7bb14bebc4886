#include "capture/capture_experiment_commands.h"

#include "capture/capture_experiment.h"
#include "command/args.h"
#include "command/reply.h"
#include "platform/machine_files.h"
#include "platform/unicode_text.h"

namespace gdm_spike {
namespace {

constexpr const char* kMainWindow = "main";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr int kOffscreen = -32000;

}  // namespace

std::string marker_text() {
  const auto marker = find_marker();
  if (!marker) return {};
  auto text = read_machine_file(*marker, FileOwner::RootOrUser);
  if (!text || !is_valid_utf8(*text)) return {};
  std::string_view rest(*text);
  while (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  return std::string(rest);
}

void gdm_spike_is_enabled(framework::Invocation inv) {
  command::reply(inv, find_marker().has_value());
}

void gdm_spike_marker_text(framework::Invocation inv) {
  command::reply(inv, marker_text());
}

void gdm_spike_set_offscreen(framework::Invocation inv) {
  command::Args args(inv);
  const auto enable = args.required<bool>("enable");
  if (!enable) return;
  if (const auto window = inv.app().get_window(kMainWindow)) {
    if (*enable) {
      (void)window->set_position({kOffscreen, kOffscreen});
      (void)window->show();
    } else {
      (void)window->hide();
    }
  }
  command::reply(inv, nullptr);
}

}  // namespace gdm_spike
