#include "capture/watermark_overlay.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

#include "capture/overlay_states.h"
#include "command/args.h"
#include "command/reply.h"
#include "platform/unicode_text.h"

namespace capture {
namespace {

// "Segoe UI" is asked for first; fontconfig gives DejaVu Sans where it is missing.
constexpr const char* kFont = "Segoe UI, DejaVu Sans";
constexpr int kFontPixels = 18;
constexpr int kFontWeight = 600;

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
struct FontDescriptionFree {
  void operator()(PangoFontDescription* p) const { pango_font_description_free(p); }
};

}  // namespace

Result<void> set_watermark(const std::optional<std::string>& identity, OverlayStates& states,
                           const OverlaySpawner& spawner) {
  std::optional<std::string> text;
  if (identity) {
    std::string trimmed = trim_unicode_whitespace(*identity);
    if (!trimmed.empty()) text = std::move(trimmed);
  }
  const bool some = text.has_value();
  states.watermark.set(std::move(text));
  OverlaySlot& slot = states.slot(OverlayKind::Watermark);
  std::lock_guard lock(slot.mu);
  if (slot.window) {
    slot.window->post_repaint();
    return {};
  }
  if (!some) return {};
  return start_overlay(slot, OverlayKind::Watermark, spawner);
}

void set_watermark(framework::Invocation inv) {
  command::Args args(inv);
  const auto identity = args.optional<std::string>("identity");
  if (!identity) return;
  auto* overlays = overlay_service(inv);
  if (overlays == nullptr) return;
  command::reply(inv, set_watermark(*identity, overlays->states(), overlays->spawner()));
}

void paint_watermark(cairo_t* cr, const std::string& identity) {
  std::unique_ptr<PangoLayout, GObjectUnref> layout(pango_cairo_create_layout(cr));
  std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(
      pango_font_description_from_string(kFont));
  pango_font_description_set_absolute_size(font.get(), kFontPixels * PANGO_SCALE);
  pango_font_description_set_weight(font.get(), static_cast<PangoWeight>(kFontWeight));
  pango_layout_set_font_description(layout.get(), font.get());
  const std::string label = "\u25C9  " + identity;
  pango_layout_set_text(layout.get(), label.c_str(), static_cast<int>(label.size()));
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);

  cairo_save(cr);
  cairo_set_source_rgb(cr, 31 / 255.0, 41 / 255.0, 55 / 255.0);
  cairo_rectangle(cr, 16, 16, w + 24, h + 14);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 224 / 255.0, 224 / 255.0, 224 / 255.0);
  cairo_move_to(cr, 28, 23);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

}  // namespace capture
