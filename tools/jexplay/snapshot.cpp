#include "snapshot.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/file_names.h"

namespace jex::play {

std::string SnapshotPath(const std::string &movie_path, uint32_t number) {
  const size_t slash = movie_path.find_last_of("/\\");
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  std::string stem = movie_path.substr(name_at);
  const size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && dot != 0) stem.resize(dot);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-frame-%06u.png", number);
  return movie_path.substr(0, name_at) + stem + suffix;
}

namespace {

// Collects the encoded file in memory, so that it is written in one go.
void Append(png_structp png, png_bytep data, png_size_t length) {
  auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void Flush(png_structp) {}

bool Encode(const uint8_t *rgba, uint32_t width, uint32_t height, size_t stride,
            std::vector<uint8_t> &out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row(size_t{width} * 3);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, &Append, &Flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *src = rgba + y * stride;
    for (uint32_t x = 0; x < width; ++x) {
      row[3 * x] = src[4 * x];
      row[3 * x + 1] = src[4 * x + 1];
      row[3 * x + 2] = src[4 * x + 2];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string &path, const uint8_t *rgba, uint32_t width, uint32_t height,
              size_t stride, std::string &error) {
  std::vector<uint8_t> bytes;
  if (width == 0 || height == 0 || !Encode(rgba, width, height, stride, bytes)) {
    error = "cannot encode the picture";
    return false;
  }
  const std::string_view whole(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  if (!files::WriteReplacing(path, {whole}, false)) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace jex::play
