// The pixel layout of an X image, for the one conversion of pixel_format.h.
#pragma once

#include "capture/pixel_format.h"

struct _XImage;

namespace capture {

PixelFormat pixel_format(const _XImage& image);

}  // namespace capture
