/*
 * Keeps the screen as a plain array of palette indices and shows it by translating those indices
 * through a table of 256 ready-made ARGB colours into a streaming texture. Copying a picture
 * changes the indices and attaching or editing a palette changes the colour table; both then go
 * through Present, which is the one place where indices become pixels. The window comes first and
 * the screen second, since OpenScreen builds a renderer only if a window already exists. Engine
 * surfaces share nothing with the screen but the open flag, which decides whether they can be
 * created or locked.
 */
#include "sdl/sdl_display.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace jex::sdl {

namespace {

// Packs an entry in the texture's ARGB8888 layout with alpha forced to opaque: red 255, green 128,
// blue 0 gives 0xFFFF8000.
uint32_t Argb(const PaletteEntry &e) {
  return 0xFF000000u | (uint32_t{e.red} << 16) | (uint32_t{e.green} << 8) | e.blue;
}

// Video drivers that show nothing, so that a message box is no use there.
bool HeadlessVideo() {
  // SDL returns null while no video driver is running, so that case counts as headless too.
  const char *driver = SDL_GetCurrentVideoDriver();
  return driver == nullptr || std::strcmp(driver, "dummy") == 0 ||
         std::strcmp(driver, "offscreen") == 0;
}

}  // namespace

struct ScreenPalette {
  PaletteEntry entries[256];
};

// The table's first field is this object, which comes back as the context argument of the static
// functions.
SdlDisplay::SdlDisplay()
    : table_{this, &SdlDisplay::CreateSurface, &SdlDisplay::LockSurface, &SdlDisplay::UnlockSurface,
             &SdlDisplay::ReleaseSurface} {}

SdlDisplay::~SdlDisplay() { DestroyWindow(); }

int32_t SdlDisplay::CreateSurface(void *context, uint32_t width, uint32_t height, uint32_t bits,
                                  MovieSurface **surface) {
  return CreateOffscreenSurface(static_cast<SdlDisplay *>(context)->open_, width, height, bits,
                                surface);
}

int32_t SdlDisplay::LockSurface(void *context, MovieSurface *surface, uint8_t **pixels) {
  return LockOffscreenSurface(static_cast<SdlDisplay *>(context)->open_, surface, pixels);
}

// Locking hands out the surface's own memory, so there is nothing to write back here.
void SdlDisplay::UnlockSurface(void *, MovieSurface *) {}

void SdlDisplay::ReleaseSurface(void *, MovieSurface *surface) { ReleaseOffscreenSurface(surface); }

bool SdlDisplay::CreateWindow(const char *title) {
  // A repeated call keeps the existing window and ignores the new title.
  if (window_ != nullptr) return true;
  // The window's class on X11 and its application id on Wayland; a value
  // the user has set wins.
  SDL_setenv("SDL_VIDEO_X11_WMCLASS", title, 0);
  SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", title, 0);
  SDL_SetHint(SDL_HINT_APP_NAME, title);
  // Minimising on focus loss would hide the picture behind other windows.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  // Records that one SDL_InitSubSystem call is outstanding, so that it is matched by exactly one
  // quit.
  video_started_ = true;
  SDL_DisplayMode desktop;
  // The picture's own size serves as a fallback when the desktop mode can't be read.
  int width = static_cast<int>(kScreenWidth), height = static_cast<int>(kScreenHeight);
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    width = desktop.w;
    height = desktop.h;
  }
  window_ = SDL_CreateWindow(title, 0, 0, width, height,
                             SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS |
                                 SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SHOWN);
  if (window_ == nullptr) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started_ = false;
    return false;
  }
  SDL_ShowCursor(SDL_DISABLE);
  return true;
}

// Tears down in reverse order of creation: renderer, window, then SDL video. Each step checks its
// own state, so a partly built display is handled as well.
void SdlDisplay::DestroyWindow() {
  CloseScreen();
  if (window_ != nullptr) {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
  }
  if (video_started_) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started_ = false;
  }
}

int32_t SdlDisplay::OpenScreen() {
  if (open_) return kErrPrimaryExists;
  if (window_ != nullptr) {
    // Crisp pixels: the hint applies to textures created after it.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) return kErrInvalidMode;
    // From here on a failure goes through CloseScreen, which also copes with a half-opened screen
    // because it tests each pointer.
    if (SDL_RenderSetLogicalSize(renderer_, kScreenWidth, kScreenHeight) != 0) {
      CloseScreen();
      return kErrInvalidMode;
    }
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 kScreenWidth, kScreenHeight);
    if (texture_ == nullptr) {
      CloseScreen();
      return kErrInvalidMode;
    }
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
  }
  screen_ = new (std::nothrow) uint8_t[kScreenWidth * kScreenHeight]();
  if (screen_ == nullptr) {
    CloseScreen();
    return kErrOutOfMemory;
  }
  // Until a palette is attached every index shows as opaque black.
  for (uint32_t &c : colours_) c = 0xFF000000u;
  // Must precede Present, which returns at once while the screen is not open.
  open_ = true;
  Present(0, kScreenHeight);
  return kDisplayOk;
}

// The texture goes before the renderer, because destroying a renderer frees its textures too. An
// attached palette is only detached, not freed; its holder still has to pass it to ReleasePalette.
void SdlDisplay::CloseScreen() {
  open_ = false;
  attached_ = nullptr;
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  texture_ = nullptr;
  renderer_ = nullptr;
  delete[] screen_;
  screen_ = nullptr;
}

int32_t SdlDisplay::CreatePalette(const PaletteEntry entries[256], ScreenPalette **palette) {
  if (entries == nullptr || palette == nullptr) return kErrInvalidParams;
  if (!open_) return kErrNoExclusiveMode;
  auto *made = new (std::nothrow) ScreenPalette;
  if (made == nullptr) return kErrOutOfMemory;
  std::memcpy(made->entries, entries, sizeof made->entries);
  *palette = made;
  return kDisplayOk;
}

// Keeps the pointer, not a copy, so that later edits of this palette can be recognised as
// affecting the screen. The indices in screen_ stay untouched; only their colours change.
int32_t SdlDisplay::AttachPalette(ScreenPalette *palette) {
  if (palette == nullptr) return kErrInvalidParams;
  if (!open_) return kErrSurfaceLost;
  attached_ = palette;
  for (int i = 0; i < 256; ++i) colours_[i] = Argb(palette->entries[i]);
  Present(0, kScreenHeight);
  return kDisplayOk;
}

int32_t SdlDisplay::SetPaletteEntries(ScreenPalette *palette, uint32_t first, uint32_t count,
                                      const PaletteEntry *entries) {
  // Testing first before subtracting keeps 256 - first from wrapping, and no sum can overflow.
  // With first 250, a count of 6 passes and 7 is refused.
  if (palette == nullptr || entries == nullptr || first > 256 || count > 256 - first) {
    return kErrInvalidParams;
  }
  std::memcpy(palette->entries + first, entries, count * sizeof *entries);
  // A detached palette just stores the new entries; they reach colours_ when it is attached.
  if (palette == attached_ && open_) {
    for (uint32_t i = first; i < first + count; ++i) colours_[i] = Argb(palette->entries[i]);
    Present(0, kScreenHeight);
  }
  return kDisplayOk;
}

// The colour table is left as it was, so the picture keeps its colours after its palette is gone,
// while screen_palette returns null.
void SdlDisplay::ReleasePalette(ScreenPalette *palette) {
  if (palette == nullptr) return;
  if (palette == attached_) attached_ = nullptr;
  delete palette;
}

const PaletteEntry *SdlDisplay::screen_palette() const {
  return open_ && attached_ != nullptr ? attached_->entries : nullptr;
}

int32_t SdlDisplay::CopyToScreen(uint32_t x, uint32_t y, const uint8_t *pixels, uint32_t pitch,
                                 uint32_t rows, uint32_t left, uint32_t top, uint32_t right,
                                 uint32_t bottom) {
  if (pixels == nullptr) return kErrInvalidParams;
  if (!open_) return kErrSurfaceLost;
  const int32_t copied = CopyRectangle(screen_, kScreenWidth, kScreenHeight, x, y, pixels, pitch,
                                       rows, left, top, right, bottom);
  if (copied != kDisplayOk) return copied;
  // CopyRectangle has already refused bottom <= top, so the difference can't wrap. Source rows 100
  // to 140 copied to y = 20 convert only screen rows 20 to 59.
  Present(y, bottom - top);
  return kDisplayOk;
}

void SdlDisplay::Present(uint32_t top, uint32_t rows) {
  if (renderer_ == nullptr || !open_) return;
  const SDL_Rect area{0, static_cast<int>(top), static_cast<int>(kScreenWidth),
                      static_cast<int>(rows)};
  void *locked = nullptr;
  int pitch = 0;
  // The lock covers just the changed rows, and locked points at the first of them. If it fails,
  // the old texture is shown again; the indices are still in screen_ for a later call.
  if (SDL_LockTexture(texture_, &area, &locked, &pitch) == 0) {
    const uint8_t *from = screen_ + top * kScreenWidth;
    auto *row = static_cast<uint8_t *>(locked);
    for (uint32_t r = 0; r < rows; ++r) {
      auto *to = reinterpret_cast<uint32_t *>(row);
      for (uint32_t i = 0; i < kScreenWidth; ++i) to[i] = colours_[from[i]];
      from += kScreenWidth;
      // The texture's pitch is in bytes and may exceed 640 * 4, so rows are stepped by it rather
      // than by the width.
      row += pitch;
    }
    SDL_UnlockTexture(texture_);
  }
  // The whole frame is redrawn even for a few rows, since SDL doesn't keep the back buffer's
  // contents after presenting. Clearing also blackens the bars beside the scaled picture.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

// Returns kOther for an event that was taken but means nothing here, which callers can tell from
// kNone, an empty queue or a timeout.
DisplayEvent SdlDisplay::Translate(const void *raw) {
  const auto &event = *static_cast<const SDL_Event *>(raw);
  switch (event.type) {
    case SDL_QUIT:
      return DisplayEvent::kClose;
    case SDL_KEYDOWN:
      return event.key.keysym.sym == SDLK_ESCAPE ? DisplayEvent::kEscape : DisplayEvent::kOther;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) return DisplayEvent::kClose;
      // A renderer implies a texture as well, because OpenScreen undoes both if either fails.
      if ((event.window.event == SDL_WINDOWEVENT_EXPOSED ||
           event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) &&
          renderer_ != nullptr) {
        // Nothing new: the texture as it was, drawn again.
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
      }
      return DisplayEvent::kOther;
    default:
      return DisplayEvent::kOther;
  }
}

DisplayEvent SdlDisplay::PollEvent() {
  if (!video_started_) return DisplayEvent::kNone;
  SDL_Event event;
  if (SDL_PollEvent(&event) == 0) return DisplayEvent::kNone;
  return Translate(&event);
}

DisplayEvent SdlDisplay::WaitEvent(int timeout_ms) {
  if (!video_started_) return DisplayEvent::kNone;
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, timeout_ms) == 0) return DisplayEvent::kNone;
  return Translate(&event);
}

// Sleeps in slices of at most 10 ms and pumps events between them: 25 ms becomes about 10, 10 and
// 5. The unsigned difference stays right when the tick counter wraps.
void SdlDisplay::Pause(uint32_t ms) {
  const uint32_t start = SDL_GetTicks();
  for (;;) {
    if (video_started_) SDL_PumpEvents();
    const uint32_t spent = SDL_GetTicks() - start;
    if (spent >= ms) return;
    SDL_Delay(std::min<uint32_t>(ms - spent, 10));
  }
}

void SdlDisplay::ShowMessage(const char *caption, const char *text) const {
  // A box that fails to open falls through to stderr, so the text is not lost.
  if (!HeadlessVideo() &&
      SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, window_) == 0) {
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace jex::sdl
