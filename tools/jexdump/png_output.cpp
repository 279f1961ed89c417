/*
 * Writes an RGB buffer as a PNG file through libpng: WritePng owns the file handle, and WriteRows
 * owns the libpng structs and frees them on every return.
 */
#include "png_output.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace jexdump {

namespace {

// libpng reports fatal errors by longjmp; nothing with a destructor lives
// between setjmp and the calls that may jump.
bool WriteRows(FILE *file, uint32_t width, uint32_t height, const uint8_t *rgb) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // A libpng error in the calls below lands here; png and info were set before setjmp, so they
  // still hold valid values for the cleanup.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    // With width 5, row 2 starts at byte 2 * 5 * 3 = 30.
    png_write_row(png, rgb + static_cast<size_t>(y) * width * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string &path, uint32_t width, uint32_t height, const uint8_t *rgb) {
  // Refused before fopen, so an existing file is not truncated.
  if (width == 0 || height == 0) return false;
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = WriteRows(file, width, height, rgb);
  // Closed even after a failed write; fclose flushes buffered bytes, so a full disk may show only
  // here.
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace jexdump
