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

// The part of the picture a frame updates, in blocks.
struct BlockRect {
  uint16_t x, y, w, h;
};

BlockRect UpdatedRect(const MovieRecipe &recipe, int frame) {
  if (!recipe.partial || frame == 0) return {0, 0, recipe.width_blocks, recipe.height_blocks};
  if (frame == 1) return {2, 1, 4, 3};
  return {static_cast<uint16_t>(recipe.width_blocks - 6),
          static_cast<uint16_t>(recipe.height_blocks - 4), 4, 3};
}

// Fill colours (encoding 14) for the whole picture, or raw 64-pixel blocks.
bool FilledFrame(const MovieRecipe &recipe, int frame) {
  return recipe.solid || (recipe.partial && frame == 0);
}

// The blocks of the frame's rectangle in decoding order: raw 64-pixel
// blocks, or one fill colour a block.
Bytes FrameData(const MovieRecipe &recipe, int frame, const BlockRect &rect) {
  Bytes data;
  for (uint32_t by = rect.y; by < uint32_t{rect.y} + rect.h; ++by) {
    for (uint32_t bx = rect.x; bx < uint32_t{rect.x} + rect.w; ++bx) {
      if (recipe.solid) {
        data.push_back(static_cast<uint8_t>(1 + frame % 2));
      } else if (FilledFrame(recipe, frame)) {
        data.push_back(PixelOf(frame, bx, by));
      } else {
        for (uint32_t row = 0; row < 8; ++row) {
          for (uint32_t col = 0; col < 8; ++col) {
            data.push_back(PixelOf(frame, bx * 8 + col, by * 8 + row));
          }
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
  const int records = recipe.frames + (recipe.damaged_end ? 1 : 0);
  for (int f = 0; f < records; ++f) {
    w.BeginChunk(writer::kFrame);
    if (f == 0) w.CreateTimer(recipe.tick_us, recipe.ticks);
    const BlockRect rect = UpdatedRect(recipe, f);
    // Encoding 11 (raw) or 14 (one colour) for both blocks of every pair.
    w.DecodingMap(Bytes(size_t{rect.w} / 2 * rect.h, FilledFrame(recipe, f) ? 0xEE : 0xBB));
    // Past the last frame, a version the engine refuses: playback stops and
    // the last picture stays.
    const uint8_t version = f < recipe.frames ? 3 : 2;
    // A whole picture goes into the other buffer; a part is drawn over the
    // picture shown last, which stays current.
    const uint16_t swap = recipe.partial && f > 0 ? 0 : 1;
    w.VideoData(17, version, rect.x, rect.y, rect.w, rect.h, swap, FrameData(recipe, f, rect),
                static_cast<uint16_t>(f + 1), static_cast<uint16_t>(f));
    w.SyncFrame();
    // Every frame names the palette, so none is ever dropped for lateness.
    w.ShowFrame(1, 1, 254);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

std::vector<NamedRecipe> HeldFrameMovies() {
  std::vector<NamedRecipe> movies = {{"whole pictures", {}},
                                     {"partial updates, full screen", {}},
                                     {"partial updates, smaller picture", {}}};
  for (NamedRecipe &m : movies) {
    m.recipe.frames = 3;
    m.recipe.damaged_end = true;  // the third picture stays until Escape
  }
  movies[1].recipe.width_blocks = 80;
  movies[1].recipe.height_blocks = 60;
  movies[1].recipe.partial = true;
  movies[2].recipe.partial = true;
  return movies;
}

}  // namespace jex::player_test
