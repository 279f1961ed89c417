#include "blocks8.h"

namespace jex {

void BuildRowOffsetTable(uint32_t) {}

bool DecodeBlocks8(VideoState &, Span, Span, uint32_t, uint32_t, uint32_t,
                   uint32_t) {
  return false;
}

}  // namespace jex
