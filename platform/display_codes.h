// What the player's screen back ends share: result codes, palette entries
// and the events of the window.
//
// The result codes' values are those of the display result table that the
// player turns into names, so a failure reads the same way in a message on
// every back end.
#ifndef JEX_DISPLAY_CODES_H
#define JEX_DISPLAY_CODES_H

#include <cstdint>

namespace jex::display {

constexpr int32_t DisplayError(uint32_t code) { return static_cast<int32_t>(0x88760000u | code); }

constexpr int32_t kDisplayOk = 0;
constexpr int32_t kErrGeneric = static_cast<int32_t>(0x80004005u);        // the system failed
constexpr int32_t kErrInvalidParams = static_cast<int32_t>(0x80070057u);  // null or bad argument
constexpr int32_t kErrOutOfMemory = static_cast<int32_t>(0x8007000Eu);    // allocation failed
constexpr int32_t kErrInvalidMode = DisplayError(120);        // no way to show the screen
constexpr int32_t kErrInvalidRect = DisplayError(150);        // rectangle outside source/screen
constexpr int32_t kErrNoExclusiveMode = DisplayError(225);    // the screen is not taken
constexpr int32_t kErrTooBigSize = DisplayError(480);         // surface larger than allowed
constexpr int32_t kErrUnsupportedFormat = DisplayError(510);  // depth other than 8 or 16
constexpr int32_t kErrSurfaceLost = DisplayError(450);        // screen given back meanwhile
constexpr int32_t kErrPrimaryExists = DisplayError(564);      // screen taken twice

// One palette colour; flags are kept but have no effect.
struct PaletteEntry {
  uint8_t red, green, blue, flags;
};

// What the window reports.
enum class DisplayEvent {
  kNone,    // nothing waiting
  kEscape,  // the Escape key went down
  kClose,   // the window's close button, or the system asks the program to end
  kOther    // anything else (handled inside, or of no interest)
};

}  // namespace jex::display

#endif  // JEX_DISPLAY_CODES_H
