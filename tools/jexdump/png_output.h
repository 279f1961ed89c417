// PNG output of jexdump.
#ifndef JEXDUMP_PNG_OUTPUT_H
#define JEXDUMP_PNG_OUTPUT_H

#include <cstdint>
#include <string>

namespace jexdump {

// Writes an 8-bit RGB image of width x height pixels (3 bytes each, rows
// without gaps). Returns false, with no partial file promised, on failure.
bool WritePng(const std::string &path, uint32_t width, uint32_t height, const uint8_t *rgb);

}  // namespace jexdump

#endif  // JEXDUMP_PNG_OUTPUT_H
