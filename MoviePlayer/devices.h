// The player's devices and the callbacks that connect the engine to them:
// the screen with its palette, the sound device, the movie file.
#ifndef JEX_PLAYER_DEVICES_H
#define JEX_PLAYER_DEVICES_H

#include <jex/movie.h>

#include <cstdint>
#include <cstdio>

#include "player_backend.h"

namespace jex::player {

// Caption of every message box, and the window's title and class.
constexpr char kCaption[] = "Movie Player";

// The window with its screen; owner of every message box.
extern PlayerDisplay g_display;
// The player's own executable, opened "rb"; the movie lies in it at
// MovieOffset (-1 while not found).
extern std::FILE *Movie_file;
extern int32_t MovieOffset;

// A message box with the player's caption (stderr where none can be shown).
void ShowPlayerMessage(const char *text);
// The same with %s in format replaced by argument.
void ShowPlayerMessage(const char *format, const char *argument);

// Takes the screen (640 x 480, 8-bit, black palette attached) and opens the
// sound device when there is one. Returns 1, or 0 after showing "DirectDraw
// Init FAILED" and destroying the window.
int InitDevices();
// Positions Movie_file at MovieOffset and installs callbacks, screen,
// display and sound into the engine. Returns 1 (0 without a file).
int ConnectEngine();
// Releases palette and screen; a second call does nothing.
void ReleaseDevices();
// Closes the sound device, once the engine holds none of its buffers (after
// CloseMovie). InitDevices opens it again.
void CloseSound();
// A palette from 768 bytes of red, green, blue; null after a message.
screen::ScreenPalette *CreatePrimaryPalette(const uint8_t *table);
// Puts the palette on the screen (a message when that fails).
void AttachPalette(screen::ScreenPalette *palette);

// The stream handle given to PrepMovie: Movie_file's descriptor.
MovieStream MovieHandle();

// Engine callbacks.
void *AllocMovieMemory(uint32_t size);
void FreeMovieMemory(void *block);
// Reads count bytes from Movie_file at its position; 1 when all were read.
int32_t ReadMovieFile(MovieStream handle, void *dest, uint32_t count);
// Copies the update rectangle x, y, width, height of the engine's surface
// (row_width x buffer_rows pixels) to the 640 x 480 screen, where it lies in
// the surface's picture centred on the screen; the screen position is not
// used. Returns the display's result.
int32_t BlitFrame(MovieSurface *surface, uint32_t row_width, uint32_t buffer_rows, uint32_t x,
                  uint32_t y, uint32_t width, uint32_t height, uint32_t screen_x,
                  uint32_t screen_y);
// Installs entries start..start+count-1 of a table of 6-bit colours, times
// 4, keeping entry 0 black and entry 255 grey (50, 50, 50). A range reaching
// outside entries 1 to 254 (a damaged movie) is clamped to them.
void LoadPalette(const uint8_t *table, uint32_t start, uint32_t count);

}  // namespace jex::player

#endif  // JEX_PLAYER_DEVICES_H
