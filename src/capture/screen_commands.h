// The frame commands of the pages. The main page pulls one JPEG at a time with
// capture_frame_jpeg_bin; the others are kept for tools and tests. Each runs its work inside the
// capture's panic guard (start_capture does nothing that could fail).
//
// Thread: the frames and stop_capture (which waits for a frame being captured) on the
// asynchronous runtime's workers, start_capture on the command thread. The capture is the managed ScreenService that start-up built.
#pragma once

#include <cstdint>

#include "framework/invocation.h"

namespace capture {

// {displayId, quality, scale} → raw bytes: u32 LE width, u32 LE height (the source's), the JPEG.
void capture_frame_jpeg_bin(framework::Invocation inv);
// {displayId, quality, scale} → {"jpeg": [bytes], "width", "height"}.
void capture_frame_jpeg(framework::Invocation inv);
// {displayId} → {"timestamp", "width", "height", "data": [bytes]} of one acquisition of what is
// open, without cursor; "data" is empty when nothing changed.
void capture_frame(framework::Invocation inv);
// {displayId, fps} → null; logs and starts nothing (fps must be at least 1).
void start_capture(framework::Invocation inv);
// Closes the capture and forgets the kept frames.
void stop_capture(framework::Invocation inv);

}  // namespace capture
