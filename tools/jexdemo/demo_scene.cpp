#include "demo_scene.h"

#include <algorithm>
#include <cmath>

namespace jex::demo {

namespace {

// Palette entries by role (the same in both scenes; the colours differ).
constexpr int kSky = 1;         // 32 shades of the stage background
constexpr int kWheel = 33;      // 32 saturated hues
constexpr int kPastel = 65;     // 32 light hues
constexpr int kMarquee = 97;    // 4 colours, then 4 twins of them
constexpr int kRibbon = 105;    // 16 hues that the ribbon cycles through
constexpr int kSlowBand = 121;  // 4 colours
constexpr int kFastBand = 125;  // 4 colours
constexpr int kCheckerA = 129;  // 16 hues
constexpr int kCheckerB = 145;  // 16 hues
constexpr int kBall = 161;      // 8 balls: body, highlight
constexpr int kShowcase = 177;  // 64 hues for the pattern tiles
constexpr int kGrey = 241;      // 14 greys, the panels' frames

constexpr int kBlock = 8;
constexpr int kBandRows = 9;  // block rows of the five bands together
constexpr int kStageRows = 60 - kBandRows;

struct Ball {
  int radius;
  int x0, y0;  // start, relative to the stage
  int vx, vy;  // pixels per frame
};

struct Scene {
  int band_top;    // block row of the bands
  int stage_top;   // block row of the stage
  int slow_speed;  // pixels per frame, positive to the right
  int fast_speed;  // pixels per frame, positive to the right
  uint32_t seed;
  double hue;                        // hue turn of the whole palette
  double sky_top[3], sky_bottom[3];  // 6-bit colours
  std::vector<Ball> balls;
  // Panels, in blocks relative to the stage's top-left block.
  int mosaic_x, mosaic_y, plasma_x, plasma_y, cells_x, cells_y;
};

const Scene &SceneOf(int scene) {
  static const Scene kScenes[2] = {
      {0,
       kBandRows,
       3,
       -11,
       0x1234567u,
       0.0,
       {4, 8, 30},
       {40, 52, 63},
       {{30, 80, 60, 5, 3}, {22, 400, 200, -4, 5}, {16, 300, 120, 7, -2}},
       3,
       4,
       29,
       8,
       55,
       4},
      {kStageRows,
       0,
       -2,
       13,
       0x9e3779b9u,
       0.45,
       {20, 4, 16},
       {63, 40, 20},
       {{26, 500, 90, -6, 4}, {34, 160, 250, 3, -3}, {18, 250, 60, 5, 6}, {12, 560, 300, -7, -5}},
       58,
       4,
       36,
       10,
       6,
       6},
  };
  return kScenes[scene];
}

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  h ^= h >> 15;
  return h;
}

// A colour from hue (turns), saturation and value, as 6-bit components.
void PutHsv(std::vector<uint8_t> &out, double h, double s, double v) {
  h = (h - std::floor(h)) * 6.0;
  const int sector = static_cast<int>(h) % 6;
  const double f = h - std::floor(h);
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  double rgb[3];
  switch (sector) {
    case 0:
      rgb[0] = v, rgb[1] = t, rgb[2] = p;
      break;
    case 1:
      rgb[0] = q, rgb[1] = v, rgb[2] = p;
      break;
    case 2:
      rgb[0] = p, rgb[1] = v, rgb[2] = t;
      break;
    case 3:
      rgb[0] = p, rgb[1] = q, rgb[2] = v;
      break;
    case 4:
      rgb[0] = t, rgb[1] = p, rgb[2] = v;
      break;
    default:
      rgb[0] = v, rgb[1] = p, rgb[2] = q;
      break;
  }
  for (double c : rgb)
    out.push_back(static_cast<uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 63)));
}

void Fill(Picture &pic, int x, int y, int w, int h, uint8_t colour) {
  for (int r = y; r < y + h; ++r) std::fill_n(&pic[r * kWidth + x], w, colour);
}

// Bounces a coordinate between lo and hi.
int Bounce(int start, int speed, int frame, int lo, int hi) {
  const int span = hi - lo;
  int p = ((start - lo + speed * frame) % (2 * span) + 2 * span) % (2 * span);
  return lo + (p <= span ? p : 2 * span - p);
}

// The five bands: a marquee that scrolls left 6 pixels a frame in two
// alternating sets of twin colours (its blocks repeat the picture of two
// frames before, 12 pixels further right); a ribbon that repeats every 12
// pixels and cycles its colours (its blocks repeat the block just drawn to
// their left); a slowly and a fast scrolling band; a checkered strip.
void DrawBands(Picture &pic, const Scene &s, int frame) {
  const int top = s.band_top * kBlock;
  for (int y = 0; y < 16; ++y) {
    uint8_t *row = &pic[(top + y) * kWidth];
    const int twin = (frame & 1) * 4;
    for (int x = 0; x < static_cast<int>(kWidth); ++x) {
      const uint32_t u = static_cast<uint32_t>(x + 6 * frame);
      const uint32_t bead = ((u >> 3) + (y >> 2)) & 3;
      const uint32_t grain = Hash(u >> 1, y >> 1, s.seed) % 3 == 0 ? 1 : 0;
      row[x] = static_cast<uint8_t>(kMarquee + twin + ((bead + grain) & 3));
    }
  }
  for (int y = 0; y < 16; ++y) {
    uint8_t *row = &pic[(top + 16 + y) * kWidth];
    for (int x = 0; x < static_cast<int>(kWidth); ++x) {
      const int phase = x % 12;
      const uint32_t v = (phase / 3 + y / 4 + (Hash(phase, y, s.seed + 1) & 1)) & 3;
      row[x] = static_cast<uint8_t>(kRibbon + (4 * v + frame) % 16);
    }
  }
  for (int band = 0; band < 2; ++band) {
    const int speed = band == 0 ? s.slow_speed : s.fast_speed;
    const uint8_t base = band == 0 ? kSlowBand : kFastBand;
    for (int y = 0; y < 16; ++y) {
      uint8_t *row = &pic[(top + 32 + 16 * band + y) * kWidth];
      for (int x = 0; x < static_cast<int>(kWidth); ++x) {
        const uint32_t u = static_cast<uint32_t>(x - speed * frame + 4096);
        const uint32_t wave = (u + 2 * static_cast<uint32_t>(y)) / 5;
        const uint32_t v = (wave + (Hash(u / 3, y / 3, s.seed + 2 + band) & 1)) & 3;
        row[x] = static_cast<uint8_t>(base + v);
      }
    }
  }
  const int checker_top = top + 64;
  for (int bx = 0; bx < static_cast<int>(kWidth) / kBlock; ++bx) {
    const uint8_t c0 = static_cast<uint8_t>(kCheckerA + (bx + frame) % 16);
    const uint8_t c1 = static_cast<uint8_t>(kCheckerB + (bx + 2 * frame + 7) % 16);
    for (int y = 0; y < kBlock; ++y) {
      for (int x = 0; x < kBlock; ++x) {
        pic[(checker_top + y) * kWidth + bx * kBlock + x] = ((x + y) & 1) ? c1 : c0;
      }
    }
  }
}

// The pattern tiles: one block of each shape that a block coding is made
// for, in colours that change every frame so the tiles are coded afresh.
// Colour slot j of tile k at frame n is showcase hue 8j + 3n + 5k (mod 64):
// a tile never shares a colour with itself one or two frames before, nor
// with its neighbours.
enum Tile {
  kLinePixels,
  kTwoCells,
  kQuadPairs,
  kSidePairs,
  kLevelPairs,
  kFourPixels,
  kFourCells,
  kFourWide,
  kFourTall,
  kQuadFours,
  kSideFours,
  kLevelFours,
  kNoise,
  kManyCells,
  kQuadrantTile,
  kSolidTile,
  kCheckerTile,
  kTileCount
};

int TileSlot(int tile, int r, int c, int n) {
  const int q = (r / 4) * 2 + c / 4;  // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
  const bool stroke = (r + c + n) % 3 == 0;
  switch (tile) {
    case kLinePixels:
      return (r + 2 * c + n) % 3 == 0;
    case kTwoCells:
      return (r / 2 + c / 2 + n) % 3 == 0;
    case kQuadPairs:
      return 2 * q + stroke;
    case kSidePairs:
      return (c / 4) * 2 + stroke;
    case kLevelPairs:
      return (r / 4) * 2 + stroke;
    case kFourPixels:
      return (r + 2 * c + n) % 4;
    case kFourCells:
      return (r / 2 + 2 * (c / 2) + n) % 4;
    case kFourWide:
      return (c / 2 + r + n) % 4;
    case kFourTall:
      return (c + r / 2 + n) % 4;
    case kQuadFours:
      return q + (r + 2 * c + n) % 4;
    case kSideFours:
      return (c / 4) * 4 + (r + 2 * c + n) % 4;
    case kLevelFours:
      return (r / 4) * 4 + (2 * r + c + n) % 4;
    case kNoise:
      return (r + 3 * c + n) % 8;
    case kManyCells:
      return (r / 2 + 3 * (c / 2) + n) % 8;
    case kQuadrantTile:
      return 2 * q;
    case kSolidTile:
      return 0;
    default:
      return (r + c) & 1;
  }
}

void DrawTiles(Picture &pic, int bx0, int by, int phase, int frame) {
  for (int k = 0; k < kTileCount; ++k) {
    const int x0 = (bx0 + 2 * k) * kBlock, y0 = by * kBlock;
    const int hue_k = k + phase;
    for (int r = 0; r < kBlock; ++r) {
      for (int c = 0; c < kBlock; ++c) {
        const int j = TileSlot(k, r, c, frame + phase);
        pic[(y0 + r) * kWidth + x0 + c] =
            static_cast<uint8_t>(kShowcase + (8 * j + 3 * frame + 5 * hue_k) % 64);
      }
    }
  }
}

// A grey frame one block wide around a panel of w x h blocks at (bx, by).
void Frame(Picture &pic, int bx, int by, int w, int h, uint8_t grey) {
  Fill(pic, (bx - 1) * kBlock, (by - 1) * kBlock, (w + 2) * kBlock, kBlock, grey);
  Fill(pic, (bx - 1) * kBlock, (by + h) * kBlock, (w + 2) * kBlock, kBlock, grey);
  Fill(pic, (bx - 1) * kBlock, by * kBlock, kBlock, h * kBlock, grey);
  Fill(pic, (bx + w) * kBlock, by * kBlock, kBlock, h * kBlock, grey);
}

void DrawStage(Picture &pic, const Scene &s, int frame) {
  const int top = s.stage_top * kBlock;
  for (int by = 0; by < kStageRows; ++by) {
    Fill(pic, 0, top + by * kBlock, kWidth, kBlock,
         static_cast<uint8_t>(kSky + by * 32 / kStageRows));
  }
  // Balls, with a highlight up and to the left.
  for (size_t i = 0; i < s.balls.size(); ++i) {
    const Ball &b = s.balls[i];
    const int cx = Bounce(b.x0, b.vx, frame, b.radius, kWidth - b.radius);
    const int cy = top + Bounce(b.y0, b.vy, frame, b.radius, kStageRows * kBlock - b.radius);
    const int hx = cx - b.radius / 3, hy = cy - b.radius / 3, hr = b.radius / 3;
    for (int y = cy - b.radius; y <= cy + b.radius; ++y) {
      for (int x = cx - b.radius; x <= cx + b.radius; ++x) {
        const int dx = x - cx, dy = y - cy;
        if (dx * dx + dy * dy > b.radius * b.radius) continue;
        const bool shine = (x - hx) * (x - hx) + (y - hy) * (y - hy) <= hr * hr;
        pic[y * kWidth + x] = static_cast<uint8_t>(kBall + 2 * i + shine);
      }
    }
  }
  const double t = frame;
  // A mosaic of 4 x 4 tiles.
  const int mx = s.mosaic_x, my = s.stage_top + s.mosaic_y, mw = 16, mh = 10;
  Frame(pic, mx, my, mw, mh, kGrey + 4);
  for (int ty = 0; ty < mh * 2; ++ty) {
    for (int tx = 0; tx < mw * 2; ++tx) {
      const double v = std::sin(tx * 0.35 + t * 0.21) * std::cos(ty * 0.3 - t * 0.13) +
                       std::sin((tx + ty) * 0.17 + t * 0.09);
      const int level = static_cast<int>(std::floor((v + 2.0) * 7.99)) % 32;
      Fill(pic, mx * kBlock + tx * 4, my * kBlock + ty * 4, 4, 4,
           static_cast<uint8_t>(kWheel + level));
    }
  }
  // A plasma of single pixels.
  const int px = s.plasma_x, py = s.stage_top + s.plasma_y, pw = 8, ph = 6;
  Frame(pic, px, py, pw, ph, kGrey + 8);
  for (int y = 0; y < ph * kBlock; ++y) {
    for (int x = 0; x < pw * kBlock; ++x) {
      const double v = std::sin(x * 0.21 + t * 0.3) + std::sin(y * 0.17 - t * 0.23) +
                       std::sin((x - y) * 0.11 + t * 0.17);
      const int level = static_cast<int>(std::floor((v + 3.0) * 5.33)) % 32;
      pic[(py * kBlock + y) * kWidth + px * kBlock + x] = static_cast<uint8_t>(kWheel + level);
    }
  }
  // A plasma of 2 x 2 cells.
  const int cx = s.cells_x, cy = s.stage_top + s.cells_y, cw = 12, ch = 8;
  Frame(pic, cx, cy, cw, ch, kGrey + 12);
  for (int y = 0; y < ch * 4; ++y) {
    for (int x = 0; x < cw * 4; ++x) {
      const double v = x * 0.9 + y * 0.7 + 6 * std::sin(x * 0.3 + t * 0.27) +
                       6 * std::cos(y * 0.26 - t * 0.2) + t * 0.5;
      const int level = (static_cast<int>(std::floor(v)) % 32 + 32) % 32;
      Fill(pic, cx * kBlock + x * 2, cy * kBlock + y * 2, 2, 2,
           static_cast<uint8_t>(kPastel + level));
    }
  }
  // Two rows of pattern tiles near the bottom of the stage.
  const int tiles_x = (80 - 2 * kTileCount) / 2;
  Frame(pic, tiles_x - 1, s.stage_top + 43, 2 * kTileCount + 1, 4, kGrey);
  Fill(pic, tiles_x * kBlock, (s.stage_top + 43) * kBlock, (2 * kTileCount - 1) * kBlock,
       4 * kBlock, kGrey + 2);
  DrawTiles(pic, tiles_x, s.stage_top + 44, 0, frame);
  DrawTiles(pic, tiles_x, s.stage_top + 46, 8, frame);
}

}  // namespace

std::vector<uint8_t> ScenePalette(int scene) {
  const Scene &s = SceneOf(scene);
  std::vector<uint8_t> rgb;
  rgb.reserve(254 * 3);
  for (int i = 0; i < 32; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double v = s.sky_top[c] + (s.sky_bottom[c] - s.sky_top[c]) * i / 31.0;
      rgb.push_back(static_cast<uint8_t>(std::lround(v)));
    }
  }
  for (int i = 0; i < 32; ++i) PutHsv(rgb, s.hue + i / 32.0, 0.9, 1.0);
  for (int i = 0; i < 32; ++i) PutHsv(rgb, s.hue + 0.3 + i / 32.0, 0.45, 1.0);
  for (int twin = 0; twin < 2; ++twin) {
    for (int i = 0; i < 4; ++i) PutHsv(rgb, s.hue + 0.08 + i * 0.25, 0.8, 0.9 + 0.1 * twin);
  }
  for (int i = 0; i < 16; ++i) PutHsv(rgb, s.hue + i / 16.0, 0.7, 0.95);
  for (int i = 0; i < 4; ++i) PutHsv(rgb, s.hue + 0.55 + i * 0.06, 0.9, 0.4 + 0.2 * i);
  for (int i = 0; i < 4; ++i) PutHsv(rgb, s.hue + 0.1 + i * 0.05, 0.9, 0.4 + 0.2 * i);
  for (int i = 0; i < 16; ++i) PutHsv(rgb, s.hue + 0.9 + i / 48.0, 1.0, 1.0);
  for (int i = 0; i < 16; ++i) PutHsv(rgb, s.hue + 0.5 + i / 48.0, 1.0, 0.35);
  for (int i = 0; i < 8; ++i) {
    PutHsv(rgb, s.hue + i * 0.13, 0.85, 0.8);
    PutHsv(rgb, s.hue + i * 0.13, 0.25, 1.0);
  }
  for (int i = 0; i < 64; ++i) PutHsv(rgb, s.hue + i / 64.0, 0.8, 0.5 + 0.5 * ((i % 8) / 7.0));
  for (int i = 0; i < 14; ++i) PutHsv(rgb, 0.0, 0.0, 0.2 + i * 0.05);
  return rgb;
}

Picture DrawScene(int scene, int frame) {
  const Scene &s = SceneOf(scene);
  Picture pic(static_cast<size_t>(kWidth) * kHeight, 0);
  DrawStage(pic, s, frame);
  DrawBands(pic, s, frame);
  return pic;
}

std::vector<encoder::Motion> SceneMotions(int scene) {
  const Scene &s = SceneOf(scene);
  return {{-s.fast_speed, 0}, {-s.slow_speed, 0}};
}

}  // namespace jex::demo
