// Palette records: gradients, runs of entries, packed entries, and the
// bounds that make a record invalid.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine_fixture.h"
#include "movie_writer.h"
#include "palette.h"

namespace jex::testing {
namespace {

using writer::Bytes;

using Entry = std::array<uint8_t, 3>;

// Gives each test a known palette and a copy of it, so that a test can check both what a record
// wrote and what it left alone.
class PaletteTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A recognisable palette: entry i is (i & 63, 1, 2).
    for (int i = 0; i < 256; ++i) {
      // The mask makes entries 64 apart look alike: entry 64 again starts with 0.
      DefaultEngine().palette[3 * i] = static_cast<uint8_t>(i & 63);
      DefaultEngine().palette[3 * i + 1] = 1;
      DefaultEngine().palette[3 * i + 2] = 2;
    }
    std::memcpy(before_, DefaultEngine().palette, sizeof before_);
  }
  // Reads the engine's palette as it is now; Was reads the same entry from a copy taken earlier.
  static Entry At(int i) {
    return {DefaultEngine().palette[3 * i], DefaultEngine().palette[3 * i + 1],
            DefaultEngine().palette[3 * i + 2]};
  }
  static Entry Was(const uint8_t *palette, int i) {
    return {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
  }
  int32_t Run(uint8_t opcode, const Bytes &payload) {
    StepScope scope;
    // The record points into the caller's payload without copying it. A temporary passed to Run
    // lives until the full expression ends, which is long enough.
    const Record record{payload.data(), static_cast<uint32_t>(payload.size()), opcode, 0};
    switch (opcode) {
      case OP_PALETTE_GRADIENT:
        return HandleRecord(DefaultEngine(), record, scope);
      case OP_SET_PALETTE:
        return HandleRecord(DefaultEngine(), record, scope);
      default:
        return HandleRecord(DefaultEngine(), record, scope);
    }
  }
  bool Unchanged() const {
    return std::memcmp(before_, DefaultEngine().palette, sizeof before_) == 0;
  }

  uint8_t before_[768];
};

TEST_F(PaletteTest, GradientWritesTwoRamps) {
  // Two triples of first entry, rows and columns: ramp A starts at 0 with 4 rows of 8, ramp B at
  // 32 with 2 rows of 3.
  ASSERT_EQ(Run(OP_PALETTE_GRADIENT, Bytes{0, 4, 8, 32, 2, 3}), MOVIE_OK);
  const uint8_t red[4] = {0, 21, 42, 63};
  // The values are steps of 5.625 with the fraction dropped: column 5 gives 28.125, stored as 28,
  // and column 7 gives 39.375, stored as 39.
  const uint8_t blue[8] = {0, 5, 11, 16, 22, 28, 33, 39};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 8; ++j) {
      EXPECT_EQ(At(8 * i + j), (Entry{red[i], 0, blue[j]})) << "entry " << 8 * i + j;
    }
  }
  EXPECT_EQ(At(9), (Entry{21, 0, 5}));
  EXPECT_EQ(At(31), (Entry{63, 0, 39}));
  // Ramp B varies green where ramp A varies red. Three columns make blue steps of 19.6875, hence
  // 0, 19 and 39.
  const Entry ramp_b[6] = {{0, 0, 0}, {0, 0, 19}, {0, 0, 39}, {0, 63, 0}, {0, 63, 19}, {0, 63, 39}};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(At(32 + k), ramp_b[k]) << "entry " << 32 + k;
  // Ramp B covers 2 x 3 = 6 entries from 32, so 38 is the first one it must leave alone.
  EXPECT_EQ(At(38), Was(before_, 38));
}

TEST_F(PaletteTest, GradientRampBWinsWhereTheyOverlap) {
  // Ramp A covers entries 0 to 3 and ramp B entries 1 to 4. Ramp A alone would leave (0, 0, 39) in
  // entry 1, so black there proves that ramp B is written second.
  ASSERT_EQ(Run(OP_PALETTE_GRADIENT, Bytes{0, 2, 2, 1, 2, 2}), MOVIE_OK);
  EXPECT_EQ(At(0), (Entry{0, 0, 0}));
  EXPECT_EQ(At(1), (Entry{0, 0, 0})) << "ramp B's first entry";
  EXPECT_EQ(At(4), (Entry{0, 63, 39}));
}

TEST_F(PaletteTest, GradientBounds) {
  struct Case {
    Bytes payload;
    int32_t expected;
  };
  // The bound is first + rows x columns <= 256: 240 + 16 passes and 241 + 16 = 257 does not. A
  // single row or column fails when the ramp has entries to compute, but not when the other count
  // is 0. In the case with three 255s ramp A fits and ramp B does not, so both have to be checked
  // before either is written.
  const Case cases[] = {
      {{0, 0, 8, 0, 0, 3}, MOVIE_OK},              // no rows: nothing written
      {{0, 1, 0, 0, 5, 0}, MOVIE_OK},              // no columns either
      {{0, 1, 8, 0, 0, 0}, MOVIE_INVALID_FILE},    // one row divides by zero
      {{0, 0, 0, 0, 4, 1}, MOVIE_INVALID_FILE},    // one column likewise
      {{240, 4, 4, 0, 0, 0}, MOVIE_OK},            // ends exactly at 255
      {{241, 4, 4, 0, 0, 0}, MOVIE_INVALID_FILE},  // one past
      {{0, 2, 2, 255, 255, 255}, MOVIE_INVALID_FILE},
      {{0, 4, 8, 32, 2}, MOVIE_INVALID_FILE},  // short record
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.payload));
    // Accepted cases may change the palette, so each case compares against its own starting point.
    std::memcpy(before_, DefaultEngine().palette, sizeof before_);
    EXPECT_EQ(Run(OP_PALETTE_GRADIENT, c.payload), c.expected);
    if (c.expected != MOVIE_OK) {
      EXPECT_TRUE(Unchanged()) << "a refused record changes nothing";
    }
  }
}

TEST_F(PaletteTest, SetPaletteCopiesARun) {
  Bytes payload;
  writer::PutU16(payload, 1);
  writer::PutU16(payload, 254);
  for (int i = 0; i < 254 * 3; ++i) payload.push_back(static_cast<uint8_t>(i % 64));
  ASSERT_EQ(Run(OP_SET_PALETTE, payload), MOVIE_OK);
  EXPECT_EQ(At(0), Was(before_, 0));
  EXPECT_EQ(At(255), Was(before_, 255));
  EXPECT_EQ(At(1), (Entry{0, 1, 2}));
  // Skips entry 0 in the palette and the two 16-bit words in the payload; 254 entries of three
  // bytes are 762 bytes.
  EXPECT_EQ(std::memcmp(DefaultEngine().palette + 3, payload.data() + 4, 762), 0);
}

TEST_F(PaletteTest, SetPaletteBounds) {
  // The data size is given apart from the count, so a record can promise more entries than it
  // carries.
  auto record = [](uint16_t first, uint16_t count, size_t data) {
    Bytes payload;
    writer::PutU16(payload, first);
    writer::PutU16(payload, count);
    payload.resize(4 + data, 7);
    return payload;
  };
  EXPECT_EQ(Run(OP_SET_PALETTE, record(255, 1, 3)), MOVIE_OK);
  EXPECT_EQ(Run(OP_SET_PALETTE, record(0, 0, 0)), MOVIE_OK);
  std::memcpy(before_, DefaultEngine().palette, sizeof before_);
  EXPECT_EQ(Run(OP_SET_PALETTE, record(255, 2, 6)), MOVIE_INVALID_FILE);
  // Three entries need 9 bytes and the record has 8.
  EXPECT_EQ(Run(OP_SET_PALETTE, record(0, 3, 8)), MOVIE_INVALID_FILE) << "data runs short";
  EXPECT_EQ(Run(OP_SET_PALETTE, Bytes{0, 0, 1}), MOVIE_INVALID_FILE);
  EXPECT_TRUE(Unchanged());
}

TEST_F(PaletteTest, PackedSetsTheEntriesNamedByTheMasks) {
  // Bit k of group g's mask names entry 8 * g + k, and three bytes follow for each set bit. 0x81
  // has bits 0 and 7 set, so the first group takes 7 bytes and the other 31 take one mask byte
  // each, 38 in all.
  Bytes payload{0x81, 10, 11, 12, 20, 21, 22};
  payload.resize(38, 0);  // 31 empty groups
  ASSERT_EQ(Run(OP_SET_PALETTE_PACKED, payload), MOVIE_OK);
  EXPECT_EQ(At(0), (Entry{10, 11, 12}));
  EXPECT_EQ(At(7), (Entry{20, 21, 22}));
  for (int i : {1, 6, 8, 255}) EXPECT_EQ(At(i), Was(before_, i)) << "entry " << i;

  // The last group's mask names entry 255.
  Bytes last(31, 0);
  // Group 31 with bit 7 set is entry 31 * 8 + 7 = 255.
  last.insert(last.end(), {0x80, 1, 2, 3});
  ASSERT_EQ(Run(OP_SET_PALETTE_PACKED, last), MOVIE_OK);
  EXPECT_EQ(At(255), (Entry{1, 2, 3}));
}

TEST_F(PaletteTest, PackedRecordsThatRunShortChangeNothing) {
  Bytes payload{0x81, 10, 11, 12, 20, 21, 22};
  payload.resize(37, 0);  // one mask byte missing
  EXPECT_EQ(Run(OP_SET_PALETTE_PACKED, payload), MOVIE_INVALID_FILE);
  Bytes masks(32, 0);
  masks[31] = 0x01;  // the last group wants three more bytes
  EXPECT_EQ(Run(OP_SET_PALETTE_PACKED, masks), MOVIE_INVALID_FILE);
  EXPECT_EQ(Run(OP_SET_PALETTE_PACKED, Bytes{}), MOVIE_INVALID_FILE);
  // The first record holds two complete entries before it runs short. Finding them unwritten shows
  // that the whole record is measured before the first write.
  EXPECT_TRUE(Unchanged());
}

}  // namespace
}  // namespace jex::testing
