// jexdemo: writes the demo movie, two scenes of moving colour at 640 x 480
// and 15 frames per second with a synthesised tune, coded with every block
// encoding. The output is the same, byte for byte, on every run.
//
//   jexdemo [--stats] OUT.jex
//
// --stats prints how many blocks each encoding coded. Exits 0 on success,
// 1 when the movie cannot be made or written, 2 on a usage error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "block_encoder.h"
#include "demo_scene.h"
#include "demo_tune.h"
#include "movie_writer.h"
#include "sound_compressor.h"
#include "tool_version.h"

namespace {

using jex::encoder::BlockKind;
using jex::encoder::EncodeStats;
using jex::writer::Bytes;
using jex::writer::MovieWriter;

constexpr int kFramesPerScene = 84;
constexpr int kFrames = jex::demo::kScenes * kFramesPerScene;
constexpr int kAhead = 14;                   // audio frames sent before the first picture
constexpr uint32_t kFirstAudioPairs = 1469;  // the first audio frame is 4 bytes short,
constexpr uint32_t kAudioPairs = 1470;       // so that 15 frames fill the buffer exactly
constexpr uint32_t kSoundBufferBytes = 88196;
constexpr uint16_t kAllTracks = 0xFFFF;

struct Result {
  Bytes movie;
  EncodeStats stats;
  size_t largest_chunk = 0;
};

// Queues audio frame `index` for track 1 and silence for every other track,
// or silence for all tracks after the end of the tune.
void PutAudio(MovieWriter &w, const std::vector<int16_t> &pcm, int index) {
  const uint16_t number = static_cast<uint16_t>(index);
  if (index >= kFrames) {
    w.AudioSilence(number, kAllTracks, kAudioPairs * 4);
    return;
  }
  const uint32_t pairs = index == 0 ? kFirstAudioPairs : kAudioPairs;
  const size_t first = index == 0 ? 0 : kFirstAudioPairs + (index - 1) * size_t{kAudioPairs};
  const uint16_t bytes = static_cast<uint16_t>(pairs * 4);
  w.AudioFrame(number, 0x0001, bytes, jex::encoder::CompressSound(&pcm[2 * first], pairs, true));
  w.AudioSilence(number, 0xFFFE, bytes);
}

size_t ChunkLength(const Bytes &stream, size_t start) {
  return stream[start] | (stream[start + 1] << 8);
}

Result BuildMovie() {
  Result result;
  MovieWriter w;
  const std::vector<int16_t> pcm =
      jex::demo::SynthesiseTune(kFirstAudioPairs + (kFrames - 1) * size_t{kAudioPairs});
  int frame_number = 0;  // over the whole movie
  for (int scene = 0; scene < jex::demo::kScenes; ++scene) {
    w.BeginChunk(jex::writer::kVideoSetup);
    w.InitVideoMode(0, jex::demo::kWidth, jex::demo::kHeight);
    w.InitVideoBuffers(2, jex::demo::kWidth / 8, jex::demo::kHeight / 8, 1, 0);
    w.SetPalette(1, jex::demo::ScenePalette(scene));
    w.EndOfChunk();
    if (scene == 0) {
      w.BeginChunk(jex::writer::kSoundSetup);
      w.InitAudioBuffers(1, 7, jex::demo::kSampleRate, kSoundBufferBytes);
      w.EndOfChunk();
      for (int a = 0; a < kAhead; ++a) {
        w.BeginChunk(jex::writer::kSoundOnly);
        PutAudio(w, pcm, a);
        w.EndOfChunk();
      }
    }
    // The decoder writes into the older of the two pictures (every record
    // but a scene's first swaps the buffers); what the buffers held before
    // the scene is not relied on.
    jex::demo::Picture previous, older;
    jex::encoder::EncodeRequest request;
    request.width = jex::demo::kWidth;
    request.height = jex::demo::kHeight;
    request.w = jex::demo::kWidth / 8;
    request.h = jex::demo::kHeight / 8;
    request.hints = jex::demo::SceneMotions(scene);
    for (int f = 0; f < kFramesPerScene; ++f, ++frame_number) {
      const jex::demo::Picture picture = jex::demo::DrawScene(scene, f);
      request.target = picture.data();
      request.current = older.empty() ? nullptr : older.data();
      request.other = previous.empty() ? nullptr : previous.data();
      const jex::encoder::EncodedBlocks coded = EncodeBlocks8(request, &result.stats);

      const size_t chunk_start = w.bytes().size();
      w.BeginChunk(jex::writer::kFrame);
      if (frame_number == 0) w.CreateTimer(8333, 8);
      w.DecodingMap(coded.map);
      PutAudio(w, pcm, frame_number + kAhead);
      w.VideoData(17, 3, 0, 0, static_cast<uint16_t>(request.w), static_cast<uint16_t>(request.h),
                  f == 0 ? 0 : 1, coded.data, static_cast<uint16_t>(f + 1),
                  static_cast<uint16_t>(f));
      w.SyncFrame();
      w.ShowFrame(1, f == 0 ? 1 : 0, f == 0 ? 254 : 0, 0);
      w.EndOfChunk();
      w.EndChunk();
      result.largest_chunk = std::max(result.largest_chunk, ChunkLength(w.bytes(), chunk_start));

      older = std::move(previous);
      previous = picture;
    }
  }
  result.movie = w.FinishStream();
  return result;
}

// Writes to a new file beside the target and renames it over the target,
// so the target is either the old file or the whole new one.
bool WriteAtomically(const std::string &path, const Bytes &bytes) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

void PrintStats(const Result &r) {
  const auto encodings = r.stats.Encodings();
  std::printf("frames %d, %zu bytes, largest chunk payload %zu bytes\n", kFrames, r.movie.size(),
              r.largest_chunk);
  std::printf("map nibbles by encoding (6: skip runs):\n");
  for (int e = 0; e < 16; ++e) {
    std::printf("  %2d %9llu\n", e, static_cast<unsigned long long>(encodings[e]));
  }
  std::printf("blocks by coding:\n");
  for (size_t k = 0; k < jex::encoder::kBlockKindCount; ++k) {
    const auto kind = static_cast<BlockKind>(k);
    std::printf("  %-13s %9llu\n", jex::encoder::KindName(kind),
                static_cast<unsigned long long>(r.stats.Blocks(kind)));
  }
}

}  // namespace

const char kUsage[] =
    "Usage: jexdemo [--stats] OUT.jex\n"
    "\n"
    "Writes the demo movie to OUT.jex: 11 seconds at 15 frames per second,\n"
    "640 x 480, two scenes with their own palettes, every block encoding,\n"
    "and a compressed stereo soundtrack. The output is the same on every run.\n"
    "\n"
    "  --stats     print how many blocks each encoding coded\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 written, 1 the movie cannot be made or written, 2 wrong\n"
    "command line.\n";

int main(int argc, char **argv) {
  bool stats = false;
  const char *out = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("jexdemo %s\n", JEX_VERSION_STRING);
      return 0;
    } else if (std::strcmp(argv[i], "--stats") == 0) {
      stats = true;
    } else if (argv[i][0] == '-' || out != nullptr) {
      std::fprintf(stderr, "jexdemo: unexpected argument %s\n", argv[i]);
      out = nullptr;
      break;
    } else {
      out = argv[i];
    }
  }
  if (out == nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Result result;
  try {
    result = BuildMovie();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "jexdemo: cannot make the movie: %s\n", e.what());
    return 1;
  }
  if (stats) PrintStats(result);
  // Every coding must have been used somewhere in the movie.
  bool complete = true;
  for (size_t k = 0; k < jex::encoder::kBlockKindCount; ++k) {
    const auto kind = static_cast<BlockKind>(k);
    if (result.stats.Blocks(kind) == 0) {
      std::fprintf(stderr, "jexdemo: no block coded as %s\n", jex::encoder::KindName(kind));
      complete = false;
    }
  }
  if (result.stats.skip_runs == 0) {
    std::fprintf(stderr, "jexdemo: no skip run\n");
    complete = false;
  }
  if (!complete) return 1;
  if (!WriteAtomically(out, result.movie)) {
    std::fprintf(stderr, "jexdemo: cannot write %s: %s\n", out, std::strerror(errno));
    return 1;
  }
  return 0;
}
