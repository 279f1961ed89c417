// SDL2 display: off-screen surfaces for the engine, and the player's screen.
//
// The screen is a 640 x 480 picture of 8-bit palette indices with a palette
// of 256 colours, as a palettized video mode offers it: changing the palette
// recolours what is already on the screen at once. It is shown in one
// borderless full-screen window, scaled to fit with its aspect kept and
// without smoothing. Without a window (tests) the screen lives in memory
// only; with SDL's dummy video driver the window exists but is never seen.
//
// Every operation that can fail returns kDisplayOk or one of the result
// codes of display_codes.h.
#ifndef JEX_SDL_DISPLAY_H
#define JEX_SDL_DISPLAY_H

#include <jex/platform.h>

#include <cstdint>

#include "display_codes.h"
#include "offscreen_surfaces.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace jex::sdl {

// Result codes, palette entries and window events shared with the other
// screen back ends.
using namespace jex::display;

// A palette of 256 entries made by SdlDisplay::CreatePalette.
struct ScreenPalette;

class SdlDisplay {
 public:
  static constexpr uint32_t kScreenWidth = 640;
  static constexpr uint32_t kScreenHeight = 480;

  SdlDisplay();
  ~SdlDisplay();
  SdlDisplay(const SdlDisplay &) = delete;
  SdlDisplay &operator=(const SdlDisplay &) = delete;

  // The engine's table: zero-filled system-memory surfaces whose rows are
  // exactly width * bytes per pixel apart. Surfaces live apart from the
  // screen, so releasing one is harmless after CloseScreen; locking one then
  // fails with kErrSurfaceLost.
  const MovieDisplay *table() const { return &table_; }

  // Starts SDL's video and creates the window: borderless, full-screen on
  // the desktop, with the given title (also its class where SDL allows),
  // mouse cursor hidden. Returns false when SDL or the window fails.
  bool CreateWindow(const char *title);
  // Closes the screen if open, destroys the window and ends SDL's video.
  // Harmless when there is none.
  void DestroyWindow();
  bool has_window() const { return window_ != nullptr; }

  // Takes the screen: 640 x 480 indices, all 0, and, with a window, the
  // renderer and the streaming texture that show it (logical size 640 x 480,
  // nearest-neighbour scaling). Without a window the screen is in memory.
  int32_t OpenScreen();
  // Gives the screen back: palette detached, renderer released. A second
  // call does nothing.
  void CloseScreen();
  bool screen_open() const { return open_; }
  // Makes a lost screen usable again (nothing is ever lost here).
  int32_t RestoreScreen() { return open_ ? kDisplayOk : kErrSurfaceLost; }

  // A new palette with the given 256 entries; not yet on the screen.
  int32_t CreatePalette(const PaletteEntry entries[256], ScreenPalette **palette);
  // Puts the palette on the screen, which is recoloured and shown at once.
  int32_t AttachPalette(ScreenPalette *palette);
  // Changes entries first to first + count - 1 (at most 256 in all); when the
  // palette is on the screen, the screen is recoloured and shown at once.
  int32_t SetPaletteEntries(ScreenPalette *palette, uint32_t first, uint32_t count,
                            const PaletteEntry *entries);
  // Frees a palette; it leaves the screen first. Null does nothing.
  void ReleasePalette(ScreenPalette *palette);

  // Copies the rectangle left..right-1, top..bottom-1 of a picture of 8-bit
  // indices (rows pitch bytes apart, rows rows) to the screen at x, y, and
  // shows it. Fails with kErrInvalidRect when the rectangle is empty or lies
  // partly outside the picture or the screen; nothing is copied then.
  int32_t CopyToScreen(uint32_t x, uint32_t y, const uint8_t *pixels, uint32_t pitch, uint32_t rows,
                       uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);

  // The screen's indices (640 x 480, rows 640 bytes apart), null when not
  // open, and the colours of the palette on it (null when none).
  const uint8_t *screen() const { return open_ ? screen_ : nullptr; }
  const PaletteEntry *screen_palette() const;

  // Takes the next waiting event, if any. Exposure redraws the screen.
  DisplayEvent PollEvent();
  // Waits up to timeout_ms for an event, then as PollEvent.
  DisplayEvent WaitEvent(int timeout_ms);
  // Waits ms milliseconds. Events go on being collected meanwhile (the
  // window stays responsive) and wait, in order, for PollEvent.
  void Pause(uint32_t ms);

  // A message box with the caption, owned by the window; written to stderr
  // instead when no box can be shown (no window system, dummy video).
  void ShowMessage(const char *caption, const char *text) const;

 private:
  static int32_t CreateSurface(void *context, uint32_t width, uint32_t height, uint32_t bits,
                               MovieSurface **surface);
  static int32_t LockSurface(void *context, MovieSurface *surface, uint8_t **pixels);
  static void UnlockSurface(void *context, MovieSurface *surface);
  static void ReleaseSurface(void *context, MovieSurface *surface);

  DisplayEvent Translate(const void *event);
  // Converts rows top..top+rows-1 of the screen through the palette into the
  // texture and presents; does nothing without a renderer.
  void Present(uint32_t top, uint32_t rows);

  MovieDisplay table_;
  SDL_Window *window_ = nullptr;
  SDL_Renderer *renderer_ = nullptr;
  SDL_Texture *texture_ = nullptr;
  bool video_started_ = false;
  bool open_ = false;
  uint8_t *screen_ = nullptr;
  ScreenPalette *attached_ = nullptr;
  uint32_t colours_[256] = {};  // the attached palette as ARGB8888
};

}  // namespace jex::sdl

#endif  // JEX_SDL_DISPLAY_H
