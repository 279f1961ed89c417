// The player's callbacks on the display, without a window: the screen lives
// in memory, so what BlitFrame and LoadPalette do can be read back.
#include "devices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dd_errors.h"

namespace jex::player {
namespace {

constexpr uint32_t kW = 640, kH = 480;

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitDevices(), 1); }
  void TearDown() override {
    for (MovieSurface *s : surfaces_) Display()->release_surface(Display()->context, s);
    ReleaseDevices();
    CloseSound();
  }

  static const MovieDisplay *Display() { return g_display.table(); }

  // An 8-bit engine surface whose pixel x, y holds 1 + (x + 3y) % 250.
  MovieSurface *Surface(uint32_t width, uint32_t height) {
    MovieSurface *surface = nullptr;
    EXPECT_EQ(Display()->create_surface(Display()->context, width, height, 8, &surface), 0);
    uint8_t *pixels = nullptr;
    EXPECT_EQ(Display()->lock_surface(Display()->context, surface, &pixels), 0);
    for (uint32_t i = 0; i < width * height; ++i) {
      EXPECT_EQ(pixels[i], 0) << "surfaces start zero-filled";
      pixels[i] = static_cast<uint8_t>(1 + (i % width + 3 * (i / width)) % 250);
    }
    Display()->unlock_surface(Display()->context, surface);
    surfaces_.push_back(surface);
    return surface;
  }

  static uint8_t Source(uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(1 + (x + 3 * y) % 250);
  }

  std::vector<MovieSurface *> surfaces_;
};

TEST_F(DevicesTest, BlitFramePlacesTheRectangleInTheCentredPicture) {
  struct Case {
    uint32_t surface_w, surface_h, x, y, w, h, screen_x, screen_y;
  };
  const Case cases[] = {
      {640, 480, 0, 0, 640, 480, 0, 0},
      {320, 240, 0, 0, 320, 240, 160, 120},
      {321, 241, 0, 0, 321, 241, 159, 119},  // odd sizes round down
      // A part of the picture lands at its own place in the centred picture.
      {320, 240, 16, 8, 64, 32, 176, 128},
      {320, 240, 256, 232, 64, 8, 416, 352},  // the bottom right corner
      {640, 480, 8, 16, 32, 24, 8, 16},
      {640, 480, 624, 472, 16, 8, 624, 472},
      // A picture wider than the screen: what lies on the screen shows.
      {648, 8, 8, 0, 16, 8, 4, 236},
  };
  for (const Case &c : cases) {
    ReleaseDevices();
    ASSERT_EQ(InitDevices(), 1);
    MovieSurface *surface = Surface(c.surface_w, c.surface_h);
    // The engine's screen position is ignored: the picture is centred.
    ASSERT_EQ(BlitFrame(surface, c.surface_w, c.surface_h, c.x, c.y, c.w, c.h, 100, 100), 0);
    const uint8_t *screen = g_display.screen();
    for (uint32_t sy = 0; sy < kH; ++sy) {
      for (uint32_t sx = 0; sx < kW; ++sx) {
        const bool inside =
            sx >= c.screen_x && sx < c.screen_x + c.w && sy >= c.screen_y && sy < c.screen_y + c.h;
        const uint8_t want = inside ? Source(c.x + sx - c.screen_x, c.y + sy - c.screen_y) : 0;
        ASSERT_EQ(screen[sy * kW + sx], want)
            << sx << "," << sy << " for " << c.w << "x" << c.h << " at " << c.x << "," << c.y;
      }
    }
  }
}

TEST_F(DevicesTest, BlitFrameRefusesRectanglesOutsideSourceOrScreen) {
  MovieSurface *small = Surface(320, 240);
  MovieSurface *wide = Surface(648, 8);
  const int32_t refused = screen::kErrInvalidRect;
  EXPECT_EQ(BlitFrame(small, 320, 240, 8, 0, 320, 240, 0, 0), refused);  // past the right edge
  EXPECT_EQ(BlitFrame(small, 320, 240, 0, 1, 320, 240, 0, 0), refused);  // past the bottom
  EXPECT_EQ(BlitFrame(small, 320, 240, 0, 0, 0, 0, 0, 0), refused);      // empty
  EXPECT_EQ(BlitFrame(wide, 648, 8, 0, 0, 648, 8, 0, 0), refused);       // wider than the screen
  EXPECT_EQ(BlitFrame(wide, 648, 8, 0, 0, 8, 8, 0, 0), refused);         // left of the screen
  EXPECT_EQ(BlitFrame(wide, 648, 8, 640, 0, 8, 8, 0, 0), refused);       // right of the screen
  EXPECT_EQ(BlitFrame(small, 320, 240, 0xFFFFFFF0u, 0, 32, 8, 0, 0), refused);  // wraps
  const uint8_t *screen = g_display.screen();
  for (uint32_t i = 0; i < kW * kH; ++i) ASSERT_EQ(screen[i], 0) << "nothing was copied";
}

// The palette on the screen, as red, green, blue of one entry.
std::vector<int> Entry(int i) {
  const screen::PaletteEntry *p = g_display.screen_palette();
  return {p[i].red, p[i].green, p[i].blue};
}

TEST_F(DevicesTest, LoadPaletteScalesAndKeepsTheFixedEntries) {
  ASSERT_NE(g_display.screen_palette(), nullptr);
  EXPECT_EQ(Entry(7), (std::vector<int>{0, 0, 0})) << "the screen starts black";
  uint8_t table[768] = {};
  table[3] = 63;  // entry 1 red
  for (int i = 2; i < 256; ++i) {
    table[3 * i] = static_cast<uint8_t>(i % 64);
    table[3 * i + 1] = 1;
    table[3 * i + 2] = 2;
  }
  LoadPalette(table, 1, 254);
  EXPECT_EQ(Entry(1), (std::vector<int>{252, 0, 0}));
  EXPECT_EQ(Entry(100), (std::vector<int>{(100 % 64) * 4, 4, 8}));
  EXPECT_EQ(Entry(0), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Entry(255), (std::vector<int>{50, 50, 50}));
}

TEST_F(DevicesTest, LoadPaletteKeepsEntriesOfEarlierCalls) {
  uint8_t first[768], second[768];
  std::memset(first, 10, sizeof first);
  std::memset(second, 20, sizeof second);
  LoadPalette(first, 1, 10);
  LoadPalette(second, 11, 10);
  EXPECT_EQ(Entry(1), (std::vector<int>{40, 40, 40}));
  EXPECT_EQ(Entry(10), (std::vector<int>{40, 40, 40}));
  EXPECT_EQ(Entry(11), (std::vector<int>{80, 80, 80}));
  EXPECT_EQ(Entry(20), (std::vector<int>{80, 80, 80}));
  LoadPalette(first, 5, 0);  // count 0 changes nothing
  EXPECT_EQ(Entry(11), (std::vector<int>{80, 80, 80}));
}

TEST_F(DevicesTest, LoadPaletteClampsRangesOutsideTheMovieEntries) {
  uint8_t table[768];
  std::memset(table, 63, sizeof table);
  LoadPalette(table, 0, 256);
  EXPECT_EQ(Entry(0), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Entry(1), (std::vector<int>{252, 252, 252}));
  EXPECT_EQ(Entry(254), (std::vector<int>{252, 252, 252}));
  EXPECT_EQ(Entry(255), (std::vector<int>{50, 50, 50}));
  uint8_t dark[768] = {};
  LoadPalette(dark, 250, 0xFFFFFFFFu);  // reaches far past 255: only 250..254 change
  EXPECT_EQ(Entry(249), (std::vector<int>{252, 252, 252}));
  EXPECT_EQ(Entry(250), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Entry(255), (std::vector<int>{50, 50, 50}));
}

TEST_F(DevicesTest, SurfacesStayHarmlessAfterTheDevicesAreReleased) {
  MovieSurface *surface = Surface(64, 64);
  ReleaseDevices();
  ReleaseDevices();  // a second call does nothing
  uint8_t *pixels = nullptr;
  EXPECT_EQ(Display()->lock_surface(Display()->context, surface, &pixels), screen::kErrSurfaceLost);
  EXPECT_NE(BlitFrame(surface, 64, 64, 0, 0, 64, 64, 0, 0), 0);
  uint8_t table[768] = {};
  LoadPalette(table, 1, 254);  // no palette any more: nothing happens
  // TearDown releases the surface after the screen has gone.
}

TEST(DisplayErrorNamesTest, TableAndDisplayCodes) {
  EXPECT_STREQ(DDErrorNameAt(0), "DD_OK");
  EXPECT_STREQ(DDErrorNameAt(6), "DDERR_GENERIC");
  EXPECT_STREQ(DDErrorNameAt(89), "DDERR_IMPLICITLYCREATED");
  EXPECT_EQ(DDErrorNameAt(90), nullptr);
  std::set<std::string> names;
  for (size_t i = 0; i < kDdErrorCount; ++i) names.insert(DDErrorNameAt(i));
  EXPECT_EQ(names.size(), kDdErrorCount) << "no name twice";
  EXPECT_STREQ(DDErrorName(0), "DD_OK");
  EXPECT_STREQ(DDErrorName(12345), "Unknown Error Code");
  // Every failure of the SDL display has its meaningful name.
  const std::pair<int32_t, const char *> display_codes[] = {
      {screen::kErrGeneric, "DDERR_GENERIC"},
      {screen::kErrInvalidParams, "DDERR_INVALIDPARAMS"},
      {screen::kErrOutOfMemory, "DDERR_OUTOFMEMORY"},
      {screen::kErrInvalidMode, "DDERR_INVALIDMODE"},
      {screen::kErrInvalidRect, "DDERR_INVALIDRECT"},
      {screen::kErrNoExclusiveMode, "DDERR_NOEXCLUSIVEMODE"},
      {screen::kErrTooBigSize, "DDERR_TOOBIGSIZE"},
      {screen::kErrUnsupportedFormat, "DDERR_UNSUPPORTEDFORMAT"},
      {screen::kErrSurfaceLost, "DDERR_SURFACELOST"},
      {screen::kErrPrimaryExists, "DDERR_PRIMARYSURFACEALREADYEXISTS"},
  };
  for (const auto &[code, name] : display_codes) EXPECT_STREQ(DDErrorName(code), name);
}

}  // namespace
}  // namespace jex::player
