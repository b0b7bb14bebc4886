// The records that type one character the way the active layout produces it: the character's
// key with the modifiers its level needs (Shift inverted for letters under Caps Lock; level 3
// through the AltGr key, with the held Ctrl and Alt released first so that clients see no
// shortcut), or, for characters the layout lacks and those beyond U+FFFF, the Unicode records.
//
// Thread: the "hid-injection" worker.
#pragma once

#include <vector>

#include "input/input_record.h"
#include "input/keyboard_layout.h"

namespace input {

// An ASCII letter, or from U+00AA on a character with the Unicode Alphabetic property.
bool is_letter(char32_t ch);

std::vector<InputRecord> character_records(char32_t ch, KeyboardLayout& layout);

}  // namespace input
