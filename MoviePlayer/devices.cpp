#include "devices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dd_errors.h"

#ifdef _WIN32
#define fileno _fileno
#endif

namespace jex::player {

PlayerDisplay g_display;
std::FILE *Movie_file = nullptr;
int32_t MovieOffset = -1;

namespace {

using screen::PaletteEntry;

constexpr uint32_t kScreenWidth = PlayerDisplay::kScreenWidth;
constexpr uint32_t kScreenHeight = PlayerDisplay::kScreenHeight;

screen::ScreenPalette *g_palette = nullptr;
const MovieSound *g_sound = nullptr;
// The colours LoadPalette has installed so far; all black at first.
PaletteEntry g_entries[256] = {};

// Where a picture of the given size starts when centred on the screen's
// side, rounded towards the top left; negative for a larger picture.
int64_t CentredStart(uint32_t screen_size, uint32_t picture_size) {
  const int64_t spare = int64_t{screen_size} - picture_size;
  return spare >= 0 ? spare / 2 : -((1 - spare) / 2);
}

}  // namespace

void ShowPlayerMessage(const char *text) { g_display.ShowMessage(kCaption, text); }

void ShowPlayerMessage(const char *format, const char *argument) {
  // The formats are the player's own and hold one %s.
  std::string text;
  const char *mark = std::strstr(format, "%s");
  if (mark == nullptr) {
    text = format;
  } else {
    text.assign(format, static_cast<size_t>(mark - format));
    text += argument;
    text += mark + 2;
  }
  ShowPlayerMessage(text.c_str());
}

screen::ScreenPalette *CreatePrimaryPalette(const uint8_t *table) {
  PaletteEntry entries[256];
  for (int i = 0; i < 256; ++i) {
    entries[i] = PaletteEntry{table[3 * i], table[3 * i + 1], table[3 * i + 2], 0};
  }
  screen::ScreenPalette *palette = nullptr;
  const int32_t result = g_display.CreatePalette(entries, &palette);
  if (result != screen::kDisplayOk) {
    ShowPlayerMessage("Cannot create palette on primary surface.\nError %s", DDErrorName(result));
    return nullptr;
  }
  return palette;
}

void AttachPalette(screen::ScreenPalette *palette) {
  const int32_t result = g_display.AttachPalette(palette);
  if (result == screen::kErrSurfaceLost) {
    g_display.RestoreScreen();
    g_display.AttachPalette(palette);
  } else if (result != screen::kDisplayOk) {
    ShowPlayerMessage("Cannot set palette on primary surface. error: %s", DDErrorName(result));
  }
}

int InitDevices() {
  static const uint8_t kBlack[768] = {};
  if (g_display.OpenScreen() == screen::kDisplayOk) {
    g_palette = CreatePrimaryPalette(kBlack);
    if (g_palette != nullptr) {
      AttachPalette(g_palette);
      g_sound = OpenSoundDevice(g_display);
      return 1;
    }
  }
  ReleaseDevices();
  ShowPlayerMessage("DirectDraw Init FAILED");
  g_display.DestroyWindow();
  return 0;
}

void ReleaseDevices() {
  if (!g_display.screen_open() && g_palette == nullptr) return;
  g_display.CloseScreen();
  g_display.ReleasePalette(g_palette);
  g_palette = nullptr;
}

void CloseSound() {
  g_sound = nullptr;
  CloseSoundDevice();
}

MovieStream MovieHandle() {
  return Movie_file != nullptr ? static_cast<MovieStream>(fileno(Movie_file)) : 0;
}

int ConnectEngine() {
  if (Movie_file == nullptr) return 0;
  std::fseek(Movie_file, MovieOffset, SEEK_SET);
  SetMovieModeFlags(0);
  SetMovieMemory(AllocMovieMemory, FreeMovieMemory);
  SetMovieReader(ReadMovieFile);
  SetMovieShowFrame(BlitFrame);
  SetMoviePalette(LoadPalette);
  // 640 x 480 palettized, no screen memory of its own: every frame comes
  // through BlitFrame. (The pitch value 480 is never used.)
  SetMovieScreen(kScreenWidth, kScreenHeight, 480, 0, nullptr, 0, 0, nullptr, 0);
  SetMovieClock(PlayerClock());
  SetMovieSound(g_sound);
  SetMovieDisplay(g_display.table());
  return 1;
}

void *AllocMovieMemory(uint32_t size) { return std::malloc(size); }

void FreeMovieMemory(void *block) { std::free(block); }

int32_t ReadMovieFile(MovieStream, void *dest, uint32_t count) {
  if (Movie_file == nullptr) return 0;
  return std::fread(dest, 1, count, Movie_file) == count ? 1 : 0;
}

int32_t BlitFrame(MovieSurface *surface, uint32_t row_width, uint32_t buffer_rows, uint32_t x,
                  uint32_t y, uint32_t width, uint32_t height, uint32_t, uint32_t) {
  // The whole picture (the buffer) is centred, whatever the engine proposes,
  // and the rectangle lands at its own place within it; the window's client
  // area starts at the screen's origin. A rectangle that would reach outside
  // the screen is refused by the copy.
  const int64_t left = CentredStart(kScreenWidth, row_width) + x;
  const int64_t top = CentredStart(kScreenHeight, buffer_rows) + y;
  if (left < 0 || top < 0 || left > kScreenWidth || top > kScreenHeight) {
    return screen::kErrInvalidRect;
  }
  const MovieDisplay *display = g_display.table();
  uint8_t *pixels = nullptr;
  int32_t result = display->lock_surface(display->context, surface, &pixels);
  if (result != screen::kDisplayOk) return result;
  result = g_display.CopyToScreen(static_cast<uint32_t>(left), static_cast<uint32_t>(top), pixels,
                                  row_width, buffer_rows, x, y, x + width, y + height);
  display->unlock_surface(display->context, surface);
  return result;
}

void LoadPalette(const uint8_t *table, uint32_t start, uint32_t count) {
  if (count == 0 || table == nullptr) return;
  const uint64_t first = std::max<uint64_t>(start, 1);
  const uint64_t last = std::min<uint64_t>(uint64_t{start} + count - 1, 254);
  for (uint64_t i = first; i <= last; ++i) {
    const uint8_t *rgb = table + 3 * i;
    g_entries[i] = PaletteEntry{static_cast<uint8_t>(rgb[0] * 4), static_cast<uint8_t>(rgb[1] * 4),
                                static_cast<uint8_t>(rgb[2] * 4), 0};
  }
  g_entries[0] = PaletteEntry{0, 0, 0, 0};
  g_entries[255] = PaletteEntry{50, 50, 50, 0};
  if (g_palette == nullptr) return;  // the screen is gone (window closed)
  if (g_display.SetPaletteEntries(g_palette, 0, 256, g_entries) != screen::kDisplayOk) {
    ShowPlayerMessage("Error setting entries for palette");
  }
}

}  // namespace jex::player
