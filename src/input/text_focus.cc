#include "input/text_focus.h"

#include <cerrno>

#include "command/args.h"
#include "command/reply.h"
#include "platform/log.h"
#include "platform/named_thread.h"
#include "platform/result.h"

namespace input {
namespace {

constexpr std::string_view kFocusLog = "tessaline_pro::focus";

// Without a window system: no caret, no focused element.
class NoFocusProbe final : public FocusProbe {
 public:
  bool caret() override { return false; }
  std::optional<FocusedElement> focused_element() override { return std::nullopt; }
  bool foreground_elevated() override { return false; }
};

}  // namespace

bool text_focus_verdict(bool caret, const std::optional<FocusedElement>& element,
                        const std::function<bool()>& elevated) {
  if (caret) return true;
  if (!element) return false;
  if (element->control == FocusControl::Edit || element->control == FocusControl::Document) {
    return true;
  }
  if (element->value_pattern && element->value_writable) return true;
  return element->control == FocusControl::Pane && !element->value_pattern &&
         !element->text_pattern && elevated();
}

bool focus_tick_active(std::uint64_t now_ms, std::uint64_t last_query_ms) {
  if (last_query_ms == 0) return false;
  const std::uint64_t elapsed = now_ms >= last_query_ms ? now_ms - last_query_ms : 0;
  return elapsed < kFocusActivityMs;
}

bool TextFocusTracker::query() {
  last_query_ms_.store(clock_.now_ms());
  std::call_once(started_, [this] { start_thread(); });
  return focused_.load();
}

void TextFocusTracker::tick(FocusProbe& probe) {
  if (!focus_tick_active(clock_.now_ms(), last_query_ms_.load())) return;
  const bool caret = probe.caret();
  const std::optional<FocusedElement> element = probe.focused_element();
  focused_.store(text_focus_verdict(caret, element, [&] { return probe.foreground_elevated(); }));
}

void TextFocusTracker::start_thread() {
  const bool started = spawn_([this] {
    std::unique_ptr<FocusProbe> probe = make_probe_();
    if (!probe) probe = std::make_unique<NoFocusProbe>();
    while (!stopped_.load()) {
      tick(*probe);
      clock_.sleep_for(kFocusTickPause);
    }
  });
  if (!started) {
    hostlog::warn(kFocusLog, "impossible de démarrer le fil uia-text-focus: {}",
                  os_error_text(EAGAIN));
  }
}

struct TextFocusService::Shared {
  SystemClock clock;
  std::optional<TextFocusTracker> tracker;
};

TextFocusService::TextFocusService(TextFocusTracker::ProbeFactory make_probe)
    : shared_(std::make_shared<Shared>()) {
  const std::weak_ptr<Shared> weak = shared_;
  shared_->tracker.emplace(
      shared_->clock,
      [make_probe = std::move(make_probe)] { return make_probe ? make_probe() : nullptr; },
      [weak](std::function<void()> body) {
        return try_spawn_detached("uia-text-focus",
                                  [keep = weak.lock(), body = std::move(body)] { body(); });
      });
}

TextFocusService::~TextFocusService() {
  if (shared_) shared_->tracker->stop();
}

bool TextFocusService::query() {
  return shared_->tracker->query();
}

void is_text_input_focused(framework::Invocation inv) {
  command::Args args(inv);
  auto* focus = args.state<TextFocusService>("focus");
  if (focus == nullptr) return;
  command::reply(inv, focus->query());
}

}  // namespace input
