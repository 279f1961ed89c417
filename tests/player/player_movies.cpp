// The fixture movies of the player's tests; nothing here depends on the
// system, so the Windows tests share it.
#include <string>

#include "player_support.h"

namespace jex::player_test {

std::string SignatureText() {
  const Bytes header = writer::FileHeader();
  return std::string(header.begin(), header.begin() + 18);
}

uint8_t PixelOf(int frame, uint32_t x, uint32_t y) {
  return static_cast<uint8_t>(1 + (x * 3 + y * 7 + static_cast<uint32_t>(frame) * 11) % 254);
}

void ColourOf(int index, uint8_t rgb[3]) {
  rgb[0] = static_cast<uint8_t>((index * 5) % 64);
  rgb[1] = static_cast<uint8_t>((index * 11 + 7) % 64);
  rgb[2] = static_cast<uint8_t>((index * 23 + 13) % 64);
}

namespace {

// The blocks of one frame in decoding order: raw 64-pixel blocks, or one
// fill colour a block.
Bytes FrameData(const MovieRecipe &recipe, int frame) {
  Bytes data;
  for (uint32_t by = 0; by < recipe.height_blocks; ++by) {
    for (uint32_t bx = 0; bx < recipe.width_blocks; ++bx) {
      if (recipe.solid) {
        data.push_back(static_cast<uint8_t>(1 + frame % 2));
        continue;
      }
      for (uint32_t row = 0; row < 8; ++row) {
        for (uint32_t col = 0; col < 8; ++col) {
          data.push_back(PixelOf(frame, bx * 8 + col, by * 8 + row));
        }
      }
    }
  }
  return data;
}

}  // namespace

Bytes MakeMovie(const MovieRecipe &recipe) {
  writer::MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, recipe.width_blocks, recipe.height_blocks, 1, 0);
  Bytes colours;
  for (int i = 1; i <= 254; ++i) {
    uint8_t rgb[3];
    ColourOf(i, rgb);
    colours.insert(colours.end(), rgb, rgb + 3);
  }
  w.SetPalette(1, colours);
  w.EndOfChunk();
  // Encoding 11 (raw) or 14 (one colour) for both blocks of every pair.
  const Bytes map(size_t{recipe.width_blocks} / 2 * recipe.height_blocks,
                  recipe.solid ? 0xEE : 0xBB);
  const int records = recipe.frames + (recipe.damaged_end ? 1 : 0);
  for (int f = 0; f < records; ++f) {
    w.BeginChunk(writer::kFrame);
    if (f == 0) w.CreateTimer(recipe.tick_us, recipe.ticks);
    w.DecodingMap(map);
    // Past the last frame, a version the engine refuses: playback stops and
    // the last picture stays.
    const uint8_t version = f < recipe.frames ? 3 : 2;
    w.VideoData(17, version, 0, 0, recipe.width_blocks, recipe.height_blocks, 1,
                FrameData(recipe, f), static_cast<uint16_t>(f + 1), static_cast<uint16_t>(f));
    w.SyncFrame();
    // Every frame names the palette, so none is ever dropped for lateness.
    w.ShowFrame(1, 1, 254);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

}  // namespace jex::player_test
