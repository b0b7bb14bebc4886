#include "input/vk_keys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "input/virtual_keys.h"

namespace input {
namespace {

struct Row {
  std::uint16_t vk;
  VkKey key;
};

constexpr VkKey sym(std::uint32_t a, std::uint32_t b = 0) {
  return VkKey{{a, b}, {}};
}
constexpr VkKey at(std::string_view name) {
  return VkKey{{}, name};
}

constexpr Row kRows[] = {
    {0x08, sym(XK_BackSpace)},
    {0x09, sym(XK_Tab)},
    {0x0C, sym(XK_Clear, XK_KP_Begin)},
    {0x0D, sym(XK_Return)},
    {vk::kShift, sym(XK_Shift_L, XK_Shift_R)},
    {vk::kControl, sym(XK_Control_L, XK_Control_R)},
    {vk::kMenu, sym(XK_Alt_L, XK_Alt_R)},
    {0x13, sym(XK_Pause)},
    {vk::kCapital, sym(XK_Caps_Lock)},
    {0x1B, sym(XK_Escape)},
    {0x20, sym(XK_space)},
    {0x21, sym(XK_Prior)},
    {0x22, sym(XK_Next)},
    {0x23, sym(XK_End)},
    {0x24, sym(XK_Home)},
    {0x25, sym(XK_Left)},
    {0x26, sym(XK_Up)},
    {0x27, sym(XK_Right)},
    {0x28, sym(XK_Down)},
    {0x29, sym(XK_Select)},
    {0x2A, sym(XK_Print)},
    {0x2B, sym(XK_Execute)},
    {0x2C, sym(XK_Print)},
    {0x2D, sym(XK_Insert)},
    {0x2E, sym(XK_Delete)},
    {0x2F, sym(XK_Help)},
    {0x30, at("AE10")},
    {0x31, at("AE01")},
    {0x32, at("AE02")},
    {0x33, at("AE03")},
    {0x34, at("AE04")},
    {0x35, at("AE05")},
    {0x36, at("AE06")},
    {0x37, at("AE07")},
    {0x38, at("AE08")},
    {0x39, at("AE09")},
    {0x5B, sym(XK_Super_L)},
    {0x5C, sym(XK_Super_R)},
    {0x5D, sym(XK_Menu)},
    {0x5F, sym(XF86XK_Sleep)},
    {0x60, sym(XK_KP_0)},
    {0x61, sym(XK_KP_1)},
    {0x62, sym(XK_KP_2)},
    {0x63, sym(XK_KP_3)},
    {0x64, sym(XK_KP_4)},
    {0x65, sym(XK_KP_5)},
    {0x66, sym(XK_KP_6)},
    {0x67, sym(XK_KP_7)},
    {0x68, sym(XK_KP_8)},
    {0x69, sym(XK_KP_9)},
    {0x6A, sym(XK_KP_Multiply)},
    {0x6B, sym(XK_KP_Add)},
    {0x6C, sym(XK_KP_Separator)},
    {0x6D, sym(XK_KP_Subtract)},
    {0x6E, sym(XK_KP_Decimal)},
    {0x6F, sym(XK_KP_Divide)},
    {0x90, sym(XK_Num_Lock)},
    {0x91, sym(XK_Scroll_Lock)},
    {vk::kLShift, sym(XK_Shift_L)},
    {vk::kRShift, sym(XK_Shift_R)},
    {vk::kLControl, sym(XK_Control_L)},
    {vk::kRControl, sym(XK_Control_R)},
    {vk::kLMenu, sym(XK_Alt_L)},
    // The right Alt key, which is AltGr in the layouts that have one.
    {vk::kRMenu, at("RALT")},
    {0xA6, sym(XF86XK_Back)},
    {0xA7, sym(XF86XK_Forward)},
    {0xA8, sym(XF86XK_Refresh)},
    {0xA9, sym(XF86XK_Stop)},
    {0xAA, sym(XF86XK_Search)},
    {0xAB, sym(XF86XK_Favorites)},
    {0xAC, sym(XF86XK_HomePage)},
    {0xAD, sym(XF86XK_AudioMute)},
    {0xAE, sym(XF86XK_AudioLowerVolume)},
    {0xAF, sym(XF86XK_AudioRaiseVolume)},
    {0xB0, sym(XF86XK_AudioNext)},
    {0xB1, sym(XF86XK_AudioPrev)},
    {0xB2, sym(XF86XK_AudioStop)},
    {0xB3, sym(XF86XK_AudioPlay)},
    {0xB4, sym(XF86XK_Mail)},
    {0xB5, sym(XF86XK_AudioMedia)},
    {0xB6, sym(XF86XK_MyComputer)},
    {0xB7, sym(XF86XK_Calculator)},
    {0xBA, at("AC10")},
    {0xBB, at("AE12")},
    {0xBC, at("AB08")},
    {0xBD, at("AE11")},
    {0xBE, at("AB09")},
    {0xBF, at("AB10")},
    {0xC0, at("TLDE")},
    {0xDB, at("AD11")},
    {0xDC, at("BKSL")},
    {0xDD, at("AD12")},
    {0xDE, at("AC11")},
    {0xE2, at("LSGT")},
};

}  // namespace

std::optional<VkKey> vk_key(std::uint16_t vk) {
  if (vk >= 'A' && vk <= 'Z') return sym(XK_a + (vk - 'A'));
  if (vk >= 0x70 && vk <= 0x87) return sym(XK_F1 + (vk - 0x70));
  for (const Row& row : kRows) {
    if (row.vk == vk) return row.key;
  }
  return std::nullopt;
}

std::optional<unsigned> vk_pointer_button(std::uint16_t vk) {
  switch (vk) {
    case vk::kLButton:
      return 1;
    case vk::kMButton:
      return 2;
    case vk::kRButton:
      return 3;
    case vk::kXButton1:
      return 8;
    case vk::kXButton2:
      return 9;
    default:
      return std::nullopt;
  }
}

}  // namespace input
