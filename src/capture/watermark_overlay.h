// set_watermark: a technician's identity drawn as a small dark label at the top-left corner of
// the screen, on a see-through, click-through overlay kept out of the capture. The window, once
// built, stays for the life of the process; an identity of none leaves it wholly see-through.
//
// Thread: set_watermark on the asynchronous runtime; the painter on the overlay's thread. They
// share the text in the overlays' states (overlay_states.h).
#pragma once

#include <optional>
#include <string>

#include "capture/overlay_window.h"
#include "framework/invocation.h"
#include "platform/result.h"

typedef struct _cairo cairo_t;

namespace capture {

struct OverlayStates;

void set_watermark(framework::Invocation inv);
// `identity` as the page gave it; trimmed of Unicode white space, an empty text is none.
Result<void> set_watermark(const std::optional<std::string>& identity, OverlayStates& states,
                           const OverlaySpawner& spawner);

// Paints the label of `identity` on a surface already filled with the see-through colour: the
// box at (16, 16), the measured text extent plus 24 × 14, the text at (28, 23).
void paint_watermark(cairo_t* cr, const std::string& identity);

}  // namespace capture
