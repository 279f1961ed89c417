// PNG output of jexdump on Windows, through the Windows Imaging Component,
// so that no image library has to be shipped beside the tool.
#include <wincodec.h>
#include <windows.h>

#include "files/file_names.h"
#include "png_output.h"

namespace jexdump {

namespace {

// Releases a COM interface at the end of a scope.
template <typename T>
class Held {
 public:
  Held() = default;
  ~Held() {
    if (p_ != nullptr) p_->Release();
  }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  T **out() { return &p_; }
  T *operator->() const { return p_; }
  T *get() const { return p_; }

 private:
  T *p_ = nullptr;
};

// COM for this thread, once; kept to the end of the process.
bool StartCom() {
  static const HRESULT started = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  return SUCCEEDED(started) || started == RPC_E_CHANGED_MODE;
}

bool Encode(const std::wstring &path, uint32_t width, uint32_t height, const uint8_t *rgb) {
  Held<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void **>(factory.out())))) {
    return false;
  }
  Held<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.out())) ||
      FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE))) {
    return false;
  }
  Held<IWICBitmapEncoder> encoder;
  if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) ||
      FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache))) {
    return false;
  }
  Held<IWICBitmapFrameEncode> frame;
  if (FAILED(encoder->CreateNewFrame(frame.out(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
      FAILED(frame->SetSize(width, height))) {
    return false;
  }
  // The encoder's 24-bit format keeps blue first; convert row by row.
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (FAILED(frame->SetPixelFormat(&format)) || format != GUID_WICPixelFormat24bppBGR) {
    return false;
  }
  const size_t stride = static_cast<size_t>(width) * 3;
  std::string row(stride, '\0');
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *from = rgb + y * stride;
    for (size_t x = 0; x < stride; x += 3) {
      row[x] = static_cast<char>(from[x + 2]);
      row[x + 1] = static_cast<char>(from[x + 1]);
      row[x + 2] = static_cast<char>(from[x]);
    }
    if (FAILED(frame->WritePixels(1, static_cast<UINT>(stride), static_cast<UINT>(stride),
                                  reinterpret_cast<BYTE *>(&row[0])))) {
      return false;
    }
  }
  return SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

}  // namespace

bool WritePng(const std::string &path, uint32_t width, uint32_t height, const uint8_t *rgb) {
  if (width == 0 || height == 0 || !StartCom()) return false;
  const std::wstring wide = jex::files::WideOf(path);
  if (wide.empty()) return false;
  if (Encode(wide, width, height, rgb)) return true;
  DeleteFileW(wide.c_str());  // no partial file
  return false;
}

}  // namespace jexdump
