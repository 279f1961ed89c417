// Windows display: off-screen surfaces for the engine, and the player's
// screen in a window of its own, drawn with GDI.
//
// The screen is a 640 x 480 picture of 8-bit palette indices with a palette
// of 256 colours, as a palettized video mode offers it: changing the palette
// recolours what is already on the screen at once. It is an 8-bit DIB whose
// colour table is the palette, stretched into one borderless top-most window
// that covers the monitor, with its aspect kept and sharp pixels, black
// beside it, and the mouse pointer hidden. Without a window (tests) the
// screen lives in memory only.
//
// Every operation that can fail returns kDisplayOk or one of the result
// codes of display_codes.h. The same operations as the SDL display, so the
// player uses either.
#ifndef JEX_WIN32_DISPLAY_H
#define JEX_WIN32_DISPLAY_H

#include <jex/platform.h>

#include <cstdint>

#include "display_codes.h"
#include "offscreen_surfaces.h"

// windows.h, when included first, names a function-like macro after a member.
#ifdef CreateWindow
#undef CreateWindow
#endif

namespace jex::win32 {

using namespace jex::display;

// A palette of 256 entries made by Win32Display::CreatePalette.
struct ScreenPalette;

class Win32Display {
 public:
  static constexpr uint32_t kScreenWidth = 640;
  static constexpr uint32_t kScreenHeight = 480;

  Win32Display();
  ~Win32Display();
  Win32Display(const Win32Display &) = delete;
  Win32Display &operator=(const Win32Display &) = delete;

  // The engine's table: zero-filled system-memory surfaces whose rows are
  // exactly width * bytes per pixel apart. Surfaces live apart from the
  // screen, so releasing one is harmless after CloseScreen; locking one then
  // fails with kErrSurfaceLost.
  const MovieDisplay *table() const { return &table_; }

  // Registers the window class and creates the window, with title and class
  // name both `title`: borderless, top-most, covering the whole screen,
  // shown, with no mouse pointer over it. False when it cannot be made.
  bool CreateWindow(const char *title);
  // Closes the screen if open and destroys the window. Harmless when there
  // is none.
  void DestroyWindow();
  bool has_window() const { return window_ != nullptr; }
  // The window handle (HWND), null when there is none.
  void *window() const { return window_; }

  // Takes the screen: 640 x 480 indices, all 0, black palette.
  int32_t OpenScreen();
  // Gives the screen back. A second call does nothing.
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

  // The message loop's step: when a message is waiting, takes it
  // (GetMessage), translates and dispatches it and says what it was; the
  // quit message that follows the window's destruction reads as kClose.
  DisplayEvent PollEvent();
  // Waits up to timeout_ms for a message, then as PollEvent.
  DisplayEvent WaitEvent(int timeout_ms);
  // Sleeps ms milliseconds; messages wait meanwhile.
  void Pause(uint32_t ms);

  // A message box with the caption (UTF-8 texts), owned by the window.
  void ShowMessage(const char *caption, const char *text) const;

  // For the window procedure: draws the screen into the window (black
  // without one), and forgets the window once it is destroyed.
  void Paint(void *device_context) const;
  void WindowDestroyed();

 private:
  static int32_t CreateSurface(void *context, uint32_t width, uint32_t height, uint32_t bits,
                               MovieSurface **surface);
  static int32_t LockSurface(void *context, MovieSurface *surface, uint8_t **pixels);
  static void UnlockSurface(void *context, MovieSurface *surface);
  static void ReleaseSurface(void *context, MovieSurface *surface);

  // Draws the whole screen into the window now; nothing without one.
  void Present() const;
  void UseColours(const PaletteEntry *entries);

  MovieDisplay table_;
  void *window_ = nullptr;
  bool open_ = false;
  uint8_t *screen_ = nullptr;
  ScreenPalette *attached_ = nullptr;
  // A BITMAPINFOHEADER followed by 256 colours: the screen as a DIB.
  struct DibHeader;
  DibHeader *dib_ = nullptr;
};

}  // namespace jex::win32

#endif  // JEX_WIN32_DISPLAY_H
