/*
 * Keeps a picture of 8-bit indices in memory and draws it into a full-screen window through GDI.
 * Palette and copy operations change the memory first and then call Present, which paints at once,
 * while WM_PAINT repaints from the same memory when Windows asks. OpenScreen must come before
 * palettes can be made or pixels copied, and CloseScreen leaves the window black. The window
 * procedure reaches its object through a pointer stored in the window, and destroying the window
 * posts the quit message that PollEvent reports as kClose.
 */
#include "win32/win32_display.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <string>

#include "files/file_names.h"

// windows.h names a function-like macro after the member.
#undef CreateWindow

namespace jex::win32 {

namespace {

HWND Handle(void *window) { return static_cast<HWND>(window); }

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until WM_NCCREATE has stored the pointer, because Windows sends some messages earlier;
  // hence the null checks below.
  auto *self = reinterpret_cast<Win32Display *>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lparam);
      // lpCreateParams is the this pointer that CreateWindow passes as the last argument of
      // CreateWindowExW.
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint marks the window as up to date, so it runs even when nothing can be drawn;
      // otherwise WM_PAINT would keep coming back.
      HDC dc = BeginPaint(window, &paint);
      if (self != nullptr && dc != nullptr) self->Paint(dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers every pixel
    case WM_SETCURSOR:
      if (LOWORD(lparam) == HTCLIENT) {
        SetCursor(nullptr);  // no pointer over the picture
        return TRUE;
      }
      break;
    case WM_KEYDOWN:
      // Escape is the player's; Return and Space do nothing.
      if (wparam == VK_ESCAPE || wparam == VK_RETURN || wparam == VK_SPACE) return 0;
      break;
    case WM_DESTROY:
      if (self != nullptr) self->WindowDestroyed();
      PostQuitMessage(0);
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// AttachPalette keeps a bare pointer to this, so a palette on the screen has to be freed through
// ReleasePalette, which clears that pointer.
struct ScreenPalette {
  PaletteEntry entries[256];
};

// Paint passes this to GDI as a BITMAPINFO, so the colours must directly follow the header.
struct Win32Display::DibHeader {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

// The table carries this as its context for the static functions, so the object must stay at one
// address while the table is in use.
Win32Display::Win32Display()
    : table_{this, &Win32Display::CreateSurface, &Win32Display::LockSurface,
             &Win32Display::UnlockSurface, &Win32Display::ReleaseSurface} {}

Win32Display::~Win32Display() {
  DestroyWindow();
  delete dib_;
}

int32_t Win32Display::CreateSurface(void *context, uint32_t width, uint32_t height, uint32_t bits,
                                    MovieSurface **surface) {
  return CreateOffscreenSurface(static_cast<Win32Display *>(context)->open_, width, height, bits,
                                surface);
}

int32_t Win32Display::LockSurface(void *context, MovieSurface *surface, uint8_t **pixels) {
  return LockOffscreenSurface(static_cast<Win32Display *>(context)->open_, surface, pixels);
}

void Win32Display::UnlockSurface(void *, MovieSurface *) {}

void Win32Display::ReleaseSurface(void *, MovieSurface *surface) {
  ReleaseOffscreenSurface(surface);
}

bool Win32Display::CreateWindow(const char *title) {
  if (window_ != nullptr) return true;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const std::wstring name = files::WideOf(title);
  WNDCLASSW window_class = {};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &WindowProc;
  window_class.hInstance = instance;
  // The program carries no icon of its own: the class has none.
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(32512));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  window_class.lpszMenuName = name.c_str();
  window_class.lpszClassName = name.c_str();
  // A second window of this process finds the class registered already.
  if (RegisterClassW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return false;
  }
  HWND window = CreateWindowExW(WS_EX_TOPMOST, name.c_str(), name.c_str(), WS_POPUP, 0, 0,
                                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                nullptr, nullptr, instance, this);
  if (window == nullptr) return false;
  // Set before the window is shown: UpdateWindow sends WM_PAINT straight away, and Paint draws
  // nothing while window_ is null.
  window_ = window;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  SetForegroundWindow(window);
  return true;
}

void Win32Display::DestroyWindow() {
  CloseScreen();
  if (window_ != nullptr) {
    HWND window = Handle(window_);
    ::DestroyWindow(window);  // WM_DESTROY forgets it
    window_ = nullptr;
  }
}

// Runs inside the system's DestroyWindow call as well as when the window is closed from outside.
// Clearing window_ first keeps CloseScreen from invalidating a window that is going away.
void Win32Display::WindowDestroyed() {
  window_ = nullptr;
  CloseScreen();
}

int32_t Win32Display::OpenScreen() {
  if (open_) return kErrPrimaryExists;
  // The header outlives CloseScreen and is reused by the next OpenScreen; clearing it below also
  // turns the old colours black.
  if (dib_ == nullptr) {
    dib_ = new (std::nothrow) DibHeader{};
    if (dib_ == nullptr) return kErrOutOfMemory;
  }
  // DIB rows must start on 4-byte boundaries; 640 one-byte pixels divide evenly by 4, so the rows
  // need no padding.
  screen_ = new (std::nothrow) uint8_t[kScreenWidth * kScreenHeight]();
  if (screen_ == nullptr) return kErrOutOfMemory;
  std::memset(dib_, 0, sizeof *dib_);
  dib_->header.biSize = sizeof dib_->header;
  dib_->header.biWidth = kScreenWidth;
  dib_->header.biHeight = -static_cast<LONG>(kScreenHeight);  // rows from the top
  dib_->header.biPlanes = 1;
  dib_->header.biBitCount = 8;
  dib_->header.biCompression = BI_RGB;
  dib_->header.biClrUsed = 256;
  open_ = true;
  Present();
  return kDisplayOk;
}

void Win32Display::CloseScreen() {
  open_ = false;
  attached_ = nullptr;
  delete[] screen_;
  screen_ = nullptr;
  // Asks for a later WM_PAINT, which finds the screen closed and fills the window with black.
  if (window_ != nullptr) InvalidateRect(Handle(window_), nullptr, FALSE);
}

int32_t Win32Display::CreatePalette(const PaletteEntry entries[256], ScreenPalette **palette) {
  if (entries == nullptr || palette == nullptr) return kErrInvalidParams;
  if (!open_) return kErrNoExclusiveMode;
  auto *made = new (std::nothrow) ScreenPalette;
  if (made == nullptr) return kErrOutOfMemory;
  std::memcpy(made->entries, entries, sizeof made->entries);
  *palette = made;
  return kDisplayOk;
}

// Copies the colours into the DIB, so later changes to a palette show only after another call.
// RGBQUAD stores blue first.
void Win32Display::UseColours(const PaletteEntry *entries) {
  for (int i = 0; i < 256; ++i) {
    dib_->colours[i] = RGBQUAD{entries[i].blue, entries[i].green, entries[i].red, 0};
  }
}

int32_t Win32Display::AttachPalette(ScreenPalette *palette) {
  if (palette == nullptr) return kErrInvalidParams;
  if (!open_) return kErrSurfaceLost;
  attached_ = palette;
  UseColours(palette->entries);
  Present();
  return kDisplayOk;
}

int32_t Win32Display::SetPaletteEntries(ScreenPalette *palette, uint32_t first, uint32_t count,
                                        const PaletteEntry *entries) {
  // Testing first before subtracting keeps 256 - first from wrapping below zero. With first 250, a
  // count of 6 passes and 7 fails.
  if (palette == nullptr || entries == nullptr || first > 256 || count > 256 - first) {
    return kErrInvalidParams;
  }
  std::memcpy(palette->entries + first, entries, count * sizeof *entries);
  if (palette == attached_ && open_) {
    UseColours(palette->entries);
    Present();
  }
  return kDisplayOk;
}

void Win32Display::ReleasePalette(ScreenPalette *palette) {
  if (palette == nullptr) return;
  // The DIB keeps its own copy of the colours, so the picture looks the same after its palette is
  // gone.
  if (palette == attached_) attached_ = nullptr;
  delete palette;
}

const PaletteEntry *Win32Display::screen_palette() const {
  return open_ && attached_ != nullptr ? attached_->entries : nullptr;
}

int32_t Win32Display::CopyToScreen(uint32_t x, uint32_t y, const uint8_t *pixels, uint32_t pitch,
                                   uint32_t rows, uint32_t left, uint32_t top, uint32_t right,
                                   uint32_t bottom) {
  if (pixels == nullptr) return kErrInvalidParams;
  if (!open_) return kErrSurfaceLost;
  const int32_t copied = CopyRectangle(screen_, kScreenWidth, kScreenHeight, x, y, pixels, pitch,
                                       rows, left, top, right, bottom);
  if (copied != kDisplayOk) return copied;
  Present();
  return kDisplayOk;
}

void Win32Display::Present() const {
  if (window_ == nullptr || !open_) return;
  HWND window = Handle(window_);
  HDC dc = GetDC(window);
  if (dc == nullptr) return;
  Paint(dc);
  ReleaseDC(window, dc);
}

void Win32Display::Paint(void *device_context) const {
  HDC dc = static_cast<HDC>(device_context);
  RECT client;
  if (window_ == nullptr || !GetClientRect(Handle(window_), &client)) return;
  const LONG cw = client.right, ch = client.bottom;
  if (!open_) {
    PatBlt(dc, 0, 0, cw, ch, BLACKNESS);
    return;
  }
  // The largest 4:3 rectangle that fits, centred; black around it.
  LONG w = cw, h = ch;
  // Cross-multiplying compares the aspects without fractions, in 64 bits to avoid overflow. A 1920
  // x 1080 window gives 921600 > 691200, so w becomes 1440 with bars of 240 at each side; 1280 x
  // 1024 gives 614400 < 655360, so h becomes 960 with bars of 32 above and below.
  if (int64_t{cw} * kScreenHeight > int64_t{ch} * kScreenWidth) {
    w = static_cast<LONG>(int64_t{ch} * kScreenWidth / kScreenHeight);
  } else {
    h = static_cast<LONG>(int64_t{cw} * kScreenHeight / kScreenWidth);
  }
  const LONG x = (cw - w) / 2, y = (ch - h) / 2;
  if (x > 0) {
    PatBlt(dc, 0, 0, x, ch, BLACKNESS);
    // The far bar takes whatever is left, so an odd remainder leaves no unpainted column.
    PatBlt(dc, x + w, 0, cw - x - w, ch, BLACKNESS);
  }
  if (y > 0) {
    PatBlt(dc, 0, 0, cw, y, BLACKNESS);
    PatBlt(dc, 0, y + h, cw, ch - y - h, BLACKNESS);
  }
  // Whole pixels repeated, never blended.
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, x, y, w, h, 0, 0, kScreenWidth, kScreenHeight, screen_,
                reinterpret_cast<const BITMAPINFO *>(dib_), DIB_RGB_COLORS, SRCCOPY);
}

DisplayEvent Win32Display::PollEvent() {
  MSG message;
  // Peeking without removing lets an empty queue return at once, where GetMessageW would block.
  if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) return DisplayEvent::kNone;
  const BOOL got = GetMessageW(&message, nullptr, 0, 0);
  if (got == 0) return DisplayEvent::kClose;  // WM_QUIT
  if (got == -1) return DisplayEvent::kOther;
  TranslateMessage(&message);
  DispatchMessageW(&message);
  // Checked after dispatch on the local copy; the window procedure has already swallowed the key.
  if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) return DisplayEvent::kEscape;
  return DisplayEvent::kOther;
}

DisplayEvent Win32Display::WaitEvent(int timeout_ms) {
  // A negative timeout counts as 0 rather than wrapping to a huge wait. The result is not needed,
  // since PollEvent returns kNone when the time ran out.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout_ms < 0 ? 0 : static_cast<DWORD>(timeout_ms),
                            QS_ALLINPUT);
  return PollEvent();
}

void Win32Display::Pause(uint32_t ms) { Sleep(ms); }

void Win32Display::ShowMessage(const char *caption, const char *text) const {
  // Without a window the handle is null and the box has no owner.
  MessageBoxW(Handle(window_), files::WideOf(text).c_str(), files::WideOf(caption).c_str(), MB_OK);
}

}  // namespace jex::win32
