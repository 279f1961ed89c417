/*
 * Tells from a file's first bytes whether it can be played, where its movie starts and what shape
 * its pictures have. ProbeFile sorts out missing paths and folders, then accepts a movie header or
 * searches an executable for an appended movie. Either way it leaves the stream just past the
 * movie's header, where ReadSetup goes on to fill the set-up that LooksHalfHeight later judges.
 * MoviesInFolder applies the header test alone, so executables with a movie are not listed.
 */
#include "probe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "files/file_names.h"
#include "movie_format.h"
#include "movie_locator.h"

namespace jex::play {
namespace {

using format::kChunkHeaderSize;
using format::kFileHeaderSize;
using format::LoadU16;

// Set-up chunks come first; a movie that shows no set-up within this many
// chunks is played without the guess.
constexpr int kSetupChunks = 64;

// unique_ptr does not call its deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Executables that may carry a movie: Windows programs and ELF programs.
bool LooksExecutable(const uint8_t *h, size_t n) {
  // n is the number of bytes really read. The caller's array is not initialised beyond them, so
  // the length is tested before each signature.
  return (n >= 2 && h[0] == 'M' && h[1] == 'Z') ||
         (n >= 4 && h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F');
}

// Reads chunks after the file header up to the first buffer set-up record.
void ReadSetup(std::FILE *file, VideoSetup &v) {
  // The stream must stand just after the file header. If the data ends first, found stays false,
  // though a mode record already met keeps its size in v.
  uint8_t header[kChunkHeaderSize];
  std::vector<uint8_t> chunk;
  for (int n = 0; n < kSetupChunks; ++n) {
    if (std::fread(header, 1, sizeof header, file) != sizeof header) return;
    const uint32_t length = LoadU16(header);
    chunk.resize(length);
    // The data pointer of an empty vector may be null, so a chunk of length 0 is not read.
    if (length != 0 && std::fread(chunk.data(), 1, length, file) != length) return;
    format::RecordCursor cursor{chunk.data(), 0};
    format::Record r;
    while (format::NextRecord(cursor, chunk.data() + chunk.size(), r)) {
      if (r.opcode == format::OP_END_OF_CHUNK || r.opcode == format::OP_END_OF_STREAM) break;
      if (r.opcode == format::OP_INIT_VIDEO_MODE && r.Has(4)) {
        v.mode_width = r.U16(0);
        v.mode_height = r.U16(2);
      } else if (r.opcode == format::OP_INIT_VIDEO_BUFFERS && r.Has(4)) {
        v.found = true;
        v.width_blocks = r.U16(0);
        v.height_blocks = r.U16(2);
        // The record grew with its version: version 0 has no interleave, and version 2 added the
        // colour field. Has also guards against a record shorter than its version promises.
        v.interleave = r.version >= 1 && r.Has(6) ? r.U16(4) : 1;
        v.high_colour = r.version >= 2 && r.Has(8) && r.U16(6) != 0;
        return;
      }
    }
  }
}

}  // namespace

bool SeekFile(std::FILE *file, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

Probe ProbeFile(const std::string &path) {
  Probe p;
  std::error_code ec;
  const std::filesystem::path fs_path = files::PathOf(path);
  // This overload reports errors without throwing. Failures other than a missing file fall through
  // to the open below, whose errno gives the text.
  const auto status = std::filesystem::status(fs_path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    p.kind = Probe::kMissing;
    p.text = "no such file";
    return p;
  }
  if (status.type() == std::filesystem::file_type::directory) {
    p.kind = Probe::kFolder;
    p.text = "is a folder, not a movie";
    return p;
  }
  File file(files::Open(path, "rb"));
  if (!file) {
    p.kind = Probe::kUnreadable;
    p.text = std::string("cannot open: ") + std::strerror(errno);
    return p;
  }
  uint8_t head[kFileHeaderSize];
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  if (got == sizeof head && format::HeaderAccepted(head)) {
    p.kind = Probe::kMovie;
    p.offset = 0;
  } else if (LooksExecutable(head, got)) {
    // A player with a movie appended.
    std::rewind(file.get());
    const int64_t at = player::FindMovieInFile(file.get());
    if (at == player::kLocateReadError) {
      p.kind = Probe::kUnreadable;
      p.text = "cannot read the file";
      return p;
    }
    // The search may leave the stream anywhere, so it is moved past the movie's header for
    // ReadSetup. For a plain movie the first read has already done that.
    if (at < 0 || !SeekFile(file.get(), static_cast<uint64_t>(at) + kFileHeaderSize)) {
      p.text = "not a JEX movie (no movie appended to this program)";
      return p;
    }
    p.kind = Probe::kMovie;
    p.offset = static_cast<uint64_t>(at);
  } else {
    p.text = got == 0 ? "not a JEX movie (the file is empty)"
                      : "not a JEX movie (its first bytes are not a movie's header)";
    return p;
  }
  // A movie without a readable set-up is still a movie; only the half-height guess is lost.
  ReadSetup(file.get(), p.setup);
  return p;
}

std::vector<std::string> MoviesInFolder(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec nothing is thrown: a folder that cannot be listed gives an empty list, and an error on
  // the way ends it early.
  for (std::filesystem::directory_iterator it(files::PathOf(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    File file(files::Open(files::Utf8Of(it->path()), "rb"));
    uint8_t head[kFileHeaderSize];
    if (file && std::fread(head, 1, sizeof head, file.get()) == sizeof head &&
        format::HeaderAccepted(head)) {
      names.push_back(files::Utf8Of(it->path()));
    }
  }
  // Names compare byte by byte, so "10" comes before "9" and capitals before small letters.
  std::sort(names.begin(), names.end());
  return names;
}

// 40 by 12 blocks are 320 x 96, doubled 320 x 192: 1280 >= 960 and 2880 <= 3072, so it counts as
// half height. 640 x 160 would become 640 x 320, too wide at 5760 against 5120, and counts only if
// the mode record names that size.
bool LooksHalfHeight(const VideoSetup &s) {
  if (!s.found || s.high_colour || s.interleave != 1) return false;
  const uint64_t w = uint64_t{s.width_blocks} * 8, h = uint64_t{s.height_blocks} * 8;
  // Without the zero test a height of 0 could match a mode height of 0.
  if (h == 0 || w < 2 * h) return false;
  // The mode record names the doubled picture.
  if (s.mode_width == w && s.mode_height == 2 * h) return true;
  // Otherwise a usual proportion once doubled: 5:4 <= w : 2h <= 16:9.
  return 4 * w >= 5 * 2 * h && 9 * w <= 16 * 2 * h;
}

}  // namespace jex::play
