// Names of the display's result codes, for the player's messages. The table
// holds the 90 codes of the classic full-screen display interface with their
// symbolic names; the SDL display reports its failures with these values.
#ifndef JEX_PLAYER_DD_ERRORS_H
#define JEX_PLAYER_DD_ERRORS_H

#include <cstddef>
#include <cstdint>

namespace jex::player {

constexpr size_t kDdErrorCount = 90;

// The name of a result code ("DDERR_SURFACELOST"), or "Unknown Error Code".
const char *DDErrorName(int32_t code);
// The name at a place of the table (null past its end), for tests.
const char *DDErrorNameAt(size_t index);

}  // namespace jex::player

#endif  // JEX_PLAYER_DD_ERRORS_H
