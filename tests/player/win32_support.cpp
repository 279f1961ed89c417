/*
 * Gives the tests file access, window lookup and two sources of RGB pixels. Window lookup filters
 * the system's top-level windows by process, class and title, and the waiting form repeats it
 * while the child runs. A screen grab and a decoded PNG both end up as tightly packed 3-byte RGB
 * in an Image, so the same tolerance check can compare pixels from either.
 */
#include "win32_support.h"

// After windows.h, which they need.
#include <wincodec.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace jex::player_test {

bool WriteFileBytes(const std::string &path, const Bytes &bytes) {
  std::FILE *f = files::Open(path, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the expression so that the file is closed even after a short write; its
  // result counts because buffered bytes may fail only when flushed here.
  return std::fclose(f) == 0 && ok;
}

// A file that can't be opened gives the same empty result as an empty file.
Bytes ReadFileBytes(const std::string &path) {
  Bytes bytes;
  std::FILE *f = files::Open(path, "rb");
  if (f == nullptr) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

namespace {

// Carries the search terms into the EnumWindows callback and the match back out, since a
// captureless lambda can reach them only through its LPARAM.
struct FoundWindow {
  DWORD process;
  const wchar_t *class_name;
  const wchar_t *title;
  HWND window;
};

}  // namespace

HWND WindowOf(DWORD process, const wchar_t *class_name, const wchar_t *title) {
  FoundWindow found{process, class_name, title, nullptr};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto *f = reinterpret_cast<FoundWindow *>(param);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t name[64] = {}, title[64] = {};
        GetClassNameW(window, name, 64);
        GetWindowTextW(window, title, 64);
        if (process == f->process && IsWindowVisible(window) &&
            std::wcscmp(name, f->class_name) == 0 &&
            (f->title == nullptr || std::wcscmp(title, f->title) == 0)) {
          f->window = window;
          // FALSE ends the enumeration, so the first match wins.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.window;
}

// Polls every 50 ms. A child that never started is not running, so the result is null at once
// instead of after the full timeout.
HWND WaitForWindow(const Child &child, const wchar_t *class_name, const wchar_t *title) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (Clock::now() < deadline && child.running()) {
    if (HWND window = WindowOf(child.id(), class_name, title)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

bool Screenshot(Image &image) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  // A negative height makes the rows run top-down, the order Image is filled in.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  // At 32 bits a pixel the rows need no padding, so pixel i starts at byte 4 * i.
  info.bmiHeader.biBitCount = 32;
  void *bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bitmap != nullptr;
  if (ok) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    ok = BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY) != 0;
    // GDI may batch the blit; it must finish before the bits are read directly.
    GdiFlush();
    image.width = static_cast<uint32_t>(w);
    image.height = static_cast<uint32_t>(h);
    image.rgb.resize(size_t{image.width} * image.height * 3);
    const auto *p = static_cast<const uint8_t *>(bits);
    for (size_t i = 0; ok && i < size_t{image.width} * image.height; ++i) {
      // The source is blue, green, red, unused: pixel 1 takes its red from byte 6 and its blue
      // from byte 4.
      image.rgb[3 * i] = p[4 * i + 2];
      image.rgb[3 * i + 1] = p[4 * i + 1];
      image.rgb[3 * i + 2] = p[4 * i];
    }
    // A bitmap can't be deleted while it is selected into a device context.
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

// Each decoding step runs only if the one before succeeded, and image is changed only after the
// pixels are copied.
bool ReadPngWic(const std::string &path, Image &image) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWICImagingFactory *factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void **>(&factory)))) {
    return false;
  }
  bool ok = false;
  IWICBitmapDecoder *decoder = nullptr;
  IWICBitmapFrameDecode *frame = nullptr;
  IWICFormatConverter *converter = nullptr;
  UINT w = 0, h = 0;
  if (SUCCEEDED(factory->CreateDecoderFromFilename(W(path).c_str(), nullptr, GENERIC_READ,
                                                   WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&w, &h)) &&
      SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                      nullptr, 0, WICBitmapPaletteTypeCustom))) {
    // Rows are packed with a stride of w * 4 bytes; the null rectangle below asks for the whole
    // frame.
    std::vector<uint8_t> bgra(size_t{w} * h * 4);
    if (SUCCEEDED(
            converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(bgra.size()), bgra.data()))) {
      image.width = w;
      image.height = h;
      image.rgb.resize(size_t{w} * h * 3);
      for (size_t i = 0; i < size_t{w} * h; ++i) {
        image.rgb[3 * i] = bgra[4 * i + 2];
        image.rgb[3 * i + 1] = bgra[4 * i + 1];
        image.rgb[3 * i + 2] = bgra[4 * i];
      }
      ok = true;
    }
  }
  // Pointers of steps not reached are still null, hence the checks.
  if (converter != nullptr) converter->Release();
  if (frame != nullptr) frame->Release();
  if (decoder != nullptr) decoder->Release();
  factory->Release();
  return ok;
}

// For example, 200 against 203 passes and 200 against 204 fails.
bool Near(const uint8_t *a, const uint8_t *b) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int{a[c]} - int{b[c]}) > 3) return false;
  }
  return true;
}

// Only presence counts: a variable set to 0 is still required.
bool Required(const char *variable) { return std::getenv(variable) != nullptr; }

}  // namespace jex::player_test
