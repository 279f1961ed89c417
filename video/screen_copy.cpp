#include "screen_copy.h"

#include <algorithm>
#include <cstring>

namespace jex {

namespace {

// Offsets below are linear positions in the screen's memory, counted in
// 64 bits so that no movie-given position can wrap.
struct CopyPlan {
  const uint8_t *source = nullptr;  // first byte of the rectangle
  uint32_t row_width = 0;           // source row stride
  uint32_t rows = 0;                // rows to copy
  uint32_t bytes = 0;               // bytes per row: whole 4-byte units
  uint64_t offset = 0;              // screen position of the first row
  uint64_t line_step = 0;           // two screen pitches
  uint64_t extent = 0;              // bytes of screen memory described
};

// Fills plan; false when there is nothing to copy.
bool PlanCopy(const ScreenState &screen, const FrameUpdate &video, uint32_t screen_x,
              uint32_t screen_y, uint32_t presentation, CopyPlan &plan) {
  if (screen.memory == nullptr || video.pixels == nullptr) return false;
  const uint32_t rx = video.rect_x, ry = video.rect_y;
  if (rx >= video.row_width || ry >= video.buffer_rows) return false;
  const uint32_t width = std::min(video.rect_w, video.row_width - rx);
  plan.rows = std::min(video.rect_h, video.buffer_rows - ry);
  plan.bytes = width & ~3u;  // a width that is not whole units loses its tail
  if (plan.rows == 0 || plan.bytes == 0) return false;

  plan.source = video.pixels + uint64_t{ry} * video.row_width + rx;
  plan.row_width = video.row_width;
  // The right half of the buffer is shown at the same place as the left.
  uint64_t column = uint64_t{screen_x} + rx;
  const uint32_t half = video.row_width / 2;
  if (rx >= half) column -= half;
  plan.line_step = 2 * uint64_t{screen.pitch};
  plan.offset = (uint64_t{screen_y} + ry) * plan.line_step + column;
  if (presentation & 1u) plan.offset += screen.pitch;
  plan.extent = screen.memory_bytes;
  return true;
}

// Bytes of a row starting at offset that lie inside the described memory.
uint32_t ClippedRow(const CopyPlan &plan, uint64_t offset) {
  if (offset >= plan.extent) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(plan.bytes, plan.extent - offset));
}

void CopyLinear(const ScreenState &screen, const CopyPlan &plan) {
  const uint8_t *src = plan.source;
  uint64_t offset = plan.offset;
  for (uint32_t r = 0; r < plan.rows; ++r) {
    const uint32_t n = ClippedRow(plan, offset);
    if (n == 0) break;  // rows only move down: the rest lies outside too
    std::memcpy(screen.memory + offset, src, n);
    src += plan.row_width;
    offset += plan.line_step;
  }
}

// The window shows the linear bytes [base, base + window size), with
// base = bank x granularity. Rows are copied whole while they end inside
// the window; a row that crosses its end is split there and the bank moves
// on by the banks of one window.
void CopyBanked(const ScreenState &screen, const CopyPlan &plan) {
  const uint64_t granularity = screen.granularity;
  const uint64_t window = screen.window_size;
  if (granularity == 0 || window == 0) return;
  const uint64_t banks_per_window = window / granularity;
  if (banks_per_window == 0) return;  // the window cannot show a whole bank
  const uint64_t step = banks_per_window * granularity;

  uint64_t bank = plan.offset / granularity;
  uint64_t base = bank * granularity;
  screen.bank.select(screen.bank.user, screen.bank_window, static_cast<uint32_t>(bank));
  const uint8_t *src = plan.source;
  uint64_t offset = plan.offset;
  for (uint32_t r = 0; r < plan.rows; ++r) {
    uint32_t left = ClippedRow(plan, offset);
    if (left == 0) break;
    uint64_t at = offset;
    const uint8_t *from = src;
    while (left > 0) {
      if (at >= base + window) {
        // Usually one step; a row far beyond the window moves several.
        bank += ((at - base - window) / step + 1) * banks_per_window;
        base = bank * granularity;
        screen.bank.select(screen.bank.user, screen.bank_window, static_cast<uint32_t>(bank));
      }
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, base + window - at));
      std::memcpy(screen.memory + (at - base), from, n);
      at += n;
      from += n;
      left -= n;
    }
    src += plan.row_width;
    offset += plan.line_step;
  }
}

}  // namespace

void CopyFrameToScreen(const ScreenState &screen, const FrameUpdate &video, uint32_t screen_x,
                       uint32_t screen_y, uint32_t presentation) {
  CopyPlan plan;
  if (!PlanCopy(screen, video, screen_x, screen_y, presentation, plan)) return;
  if (screen.bank.select == nullptr) {
    CopyLinear(screen, plan);
  } else {
    CopyBanked(screen, plan);
  }
}

}  // namespace jex
