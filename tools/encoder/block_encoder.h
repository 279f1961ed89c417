// Lossless encoder of 8-bit pictures into the block data of opcode 17
// records: a decoding map (the opcode 15 payload, 4 bits per block) and the
// video data that follows the record's 14-byte header.
//
// Every block decodes exactly to the target picture. For each block the
// encoder takes the cheapest coding (fewest video-data bytes) that
// reproduces it, and joins runs of unchanged pairs into skip runs.
#ifndef JEX_BLOCK_ENCODER_H
#define JEX_BLOCK_ENCODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jex::encoder {

using Bytes = std::vector<uint8_t>;

// Every way in which the encoder codes a block. The block encoding (map
// nibble) of each kind is given by EncodingOf.
enum class BlockKind : uint8_t {
  kCopyOther,            // 0: same block of the other buffer
  kUnchanged,            // 1: left as the current buffer holds it
  kSkipped,              // 1, inside a skip run (map nibble 6)
  kMotionAhead,          // 2: current buffer, not yet rewritten pixels
  kMotionBehind,         // 3: current buffer, already rewritten pixels
  kMotionNear,           // 4: other buffer, vector of the encoding-4 table
  kMotionFar,            // 5: other buffer, any vector of two signed bytes
  kTwoColourPixels,      // 7, A <= B: one bit per pixel
  kTwoColourCells,       // 7, A > B: one bit per 2 x 2 cell
  kTwoColourQuadrants,   // 8: two colours per quadrant
  kTwoColourSides,       // 8: two colours per left and right half
  kTwoColourLevels,      // 8: two colours per top and bottom half
  kFourColourPixels,     // 9: two bits per pixel
  kFourColourCells,      // 9: two bits per 2 x 2 cell
  kFourColourWide,       // 9: two bits per horizontal pair of pixels
  kFourColourTall,       // 9: two bits per vertical pair of pixels
  kFourColourQuadrants,  // 10: four colours per quadrant
  kFourColourSides,      // 10: four colours per left and right half
  kFourColourLevels,     // 10: four colours per top and bottom half
  kRaw,                  // 11: 64 pixels
  kCells,                // 12: 16 cells of 2 x 2 pixels
  kQuadrants,            // 13: four 4 x 4 quadrants
  kSolid,                // 14: one colour
  kChecker,              // 15: checkerboard of two colours
};
constexpr size_t kBlockKindCount = static_cast<size_t>(BlockKind::kChecker) + 1;

// The block encoding (0 to 15) that codes a block of this kind; 6 for
// blocks inside skip runs.
unsigned EncodingOf(BlockKind kind);
// Short name of a kind, such as "7 cells" or "9 wide".
const char *KindName(BlockKind kind);

// What the encoder produced, added up over any number of records.
struct EncodeStats {
  std::array<uint64_t, kBlockKindCount> blocks{};  // blocks coded each way
  uint64_t skip_runs = 0;                          // map bytes with a skip run

  uint64_t Blocks(BlockKind kind) const { return blocks[static_cast<size_t>(kind)]; }
  // Map nibbles per block encoding; a skip run counts once under 6.
  std::array<uint64_t, 16> Encodings() const;
  void Add(const EncodeStats &more);
};

// A motion vector: dx pixels to the right, dy rows downwards.
struct Motion {
  int dx = 0;
  int dy = 0;
};

// One record to encode. Pictures are width x height palette indices, row
// after row without gaps; width and height are multiples of 8.
struct EncodeRequest {
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t *target = nullptr;   // the picture that the record must leave
  const uint8_t *current = nullptr;  // the buffer written, as it is before the
                                     // record (after a swap); null: unknown
  const uint8_t *other = nullptr;    // the other buffer; null: unknown
  // The rectangle in blocks; w is even and at least 2, h at least 1.
  uint32_t x = 0, y = 0, w = 0, h = 0;
  // Vectors worth trying for encoding 5 besides the encoder's own search
  // (the motion of something the caller knows is moving).
  std::vector<Motion> hints;
};

struct EncodedBlocks {
  Bytes map;   // opcode 15 payload
  Bytes data;  // opcode 17 payload from offset 14
};

// Encodes the rectangle of request.target. Unknown buffers are never read
// through (no encodings 0, 1, 2, 4, 5 or skip runs that would depend on
// them). Motion sources always lie wholly inside the picture. Throws
// std::invalid_argument when the geometry is invalid or target is null.
// Adds what it produced to *stats when stats is not null.
EncodedBlocks EncodeBlocks8(const EncodeRequest &request, EncodeStats *stats = nullptr);

}  // namespace jex::encoder

#endif  // JEX_BLOCK_ENCODER_H
