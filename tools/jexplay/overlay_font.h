// A 5 x 7 pixel font for the information overlay: digits, capital letters
// (small letters are drawn as capitals) and a few signs.
#ifndef JEX_JEXPLAY_OVERLAY_FONT_H
#define JEX_JEXPLAY_OVERLAY_FONT_H

#include <cstdint>

namespace jex::play {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Seven rows of the glyph, bit 4 the leftmost pixel; all zero for a
// character without a glyph (drawn as a space).
const uint8_t *Glyph(char c);

}  // namespace jex::play

#endif  // JEX_JEXPLAY_OVERLAY_FONT_H
