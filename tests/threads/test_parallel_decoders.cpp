// Several decoders at once, on several threads and different movies, give
// exactly what each gives alone on one thread: every frame's pixels (as
// RGBA), time and sound position, the decoded sound, and the frames after a
// seek back. Built with JEX_SANITIZE_THREAD, ThreadSanitizer watches the
// library while they run.
#include <gtest/gtest.h>
#include <jex/decoder.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "solid_movie.h"

namespace jex::testing {
namespace {

using jex::writer::Bytes;

uint64_t Fnv1a(uint64_t hash, const uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}
constexpr uint64_t kFnvStart = 14695981039346656037ull;

struct FrameSum {
  uint32_t index = 0, flags = 0;
  int64_t pts_us = 0;
  uint64_t audio_sample = 0, rgba = 0;
  bool operator==(const FrameSum &o) const {
    return index == o.index && flags == o.flags && pts_us == o.pts_us &&
           audio_sample == o.audio_sample && rgba == o.rgba;
  }
};

// What one decoder gives for a movie: every frame, then the frames from
// the middle on again after seeking back there.
struct Decoded {
  int32_t open = MOVIE_OK, end = MOVIE_OK, seek = MOVIE_OK, end_after_seek = MOVIE_OK;
  std::vector<FrameSum> frames, after_seek;
  uint64_t sound = kFnvStart;
  size_t sound_bytes = 0;
};

// A movie read through the callbacks, as from a host's archive.
struct Cursor {
  const Bytes *movie;
  size_t at = 0;
};
int64_t ReadCursor(void *user, void *dest, size_t count) {
  Cursor &c = *static_cast<Cursor *>(user);
  const size_t n = std::min(count, c.movie->size() - c.at);
  std::memcpy(dest, c.movie->data() + c.at, n);
  c.at += n;
  return static_cast<int64_t>(n);
}
int32_t SeekCursor(void *user, uint64_t offset) {
  Cursor &c = *static_cast<Cursor *>(user);
  if (offset > c.movie->size()) return -1;
  c.at = static_cast<size_t>(offset);
  return 0;
}

int32_t DecodeFrames(JexDecoder *decoder, std::vector<FrameSum> &frames, Decoded &out) {
  JexFrame frame{};
  frame.struct_size = sizeof frame;
  std::vector<uint8_t> rgba, pcm(4096);
  int32_t result;
  while ((result = jex_decoder_next_frame(decoder, &frame)) == MOVIE_OK) {
    FrameSum sum{frame.index, frame.flags, frame.pts_us, frame.audio_sample, kFnvStart};
    if (frame.pixels != nullptr) {
      rgba.resize(size_t{4} * frame.width * frame.display_height);
      EXPECT_EQ(jex_frame_convert(&frame, JEX_PIXEL_RGBA8888, rgba.data(), 4 * frame.width),
                MOVIE_OK);
      sum.rgba = Fnv1a(kFnvStart, rgba.data(), rgba.size());
    }
    frames.push_back(sum);
    for (size_t n; (n = jex_decoder_read_audio(decoder, pcm.data(), pcm.size())) > 0;) {
      out.sound = Fnv1a(out.sound, pcm.data(), n);
      out.sound_bytes += n;
    }
  }
  return result;
}

Decoded Decode(const Bytes &movie, bool from_memory) {
  Decoded out;
  Cursor cursor{&movie};
  JexInput input{};
  if (from_memory) {
    input.data = movie.data();
    input.size = movie.size();
  } else {
    input.user = &cursor;
    input.read = ReadCursor;
    input.seek = SeekCursor;
  }
  JexDecoder *decoder = nullptr;
  out.open = jex_decoder_open(&input, nullptr, &decoder);
  if (out.open != MOVIE_OK) return out;
  out.end = DecodeFrames(decoder, out.frames, out);
  const uint32_t middle = static_cast<uint32_t>(out.frames.size() / 2);
  out.seek = jex_decoder_seek(decoder, middle);
  if (out.seek == MOVIE_OK) out.end_after_seek = DecodeFrames(decoder, out.after_seek, out);
  jex_decoder_close(decoder);
  return out;
}

void ExpectSame(const Decoded &got, const Decoded &want) {
  EXPECT_EQ(got.open, want.open);
  EXPECT_EQ(got.end, want.end);
  EXPECT_EQ(got.seek, want.seek);
  EXPECT_EQ(got.end_after_seek, want.end_after_seek);
  EXPECT_TRUE(got.frames == want.frames);
  EXPECT_TRUE(got.after_seek == want.after_seek);
  EXPECT_EQ(got.sound, want.sound);
  EXPECT_EQ(got.sound_bytes, want.sound_bytes);
}

// Different movies: palette and high colour, sizes, sound formats, with
// and without a timer and sound.
std::vector<Bytes> Movies() {
  std::vector<SolidMovie> recipes(5);
  recipes[1].high_colour = true;
  recipes[1].blocks_wide = 40, recipes[1].blocks_high = 30;
  recipes[1].sound_flags = 3, recipes[1].sound_bytes = 2940;  // 16-bit stereo
  recipes[2].frame_period_us = 0, recipes[2].sound_bytes = 0, recipes[2].seed = 7;
  recipes[2].frames = 25;
  recipes[3].high_colour = true;
  recipes[3].blocks_wide = 8, recipes[3].blocks_high = 6, recipes[3].frames = 30;
  recipes[3].frame_period_us = 33333, recipes[3].seed = 3;
  recipes[4].frames = 16, recipes[4].seed = 11, recipes[4].sound_flags = 1;
  std::vector<Bytes> movies;
  for (const SolidMovie &r : recipes) movies.push_back(MakeSolidMovie(r));
  return movies;
}

TEST(ParallelDecoders, GiveWhatEachGivesAloneOnOneThread) {
  const std::vector<Bytes> movies = Movies();
  std::vector<Decoded> alone;
  for (const Bytes &movie : movies) {
    alone.push_back(Decode(movie, true));
    const Decoded &d = alone.back();
    ASSERT_EQ(d.open, MOVIE_OK);
    ASSERT_EQ(d.end, MOVIE_END);
    ASSERT_EQ(d.seek, MOVIE_OK);
    ASSERT_EQ(d.end_after_seek, MOVIE_END);
    ASSERT_FALSE(d.frames.empty());
  }
  // The movies really differ.
  for (size_t i = 1; i < alone.size(); ++i) EXPECT_FALSE(alone[i].frames == alone[0].frames);

  // Every movie on two threads at once, one reading from memory and one
  // through callbacks, all released together.
  constexpr int kRounds = 2;
  const size_t jobs = 2 * movies.size();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<Decoded> together(jobs);
    std::promise<void> start;
    const std::shared_future<void> go = start.get_future().share();
    std::vector<std::thread> threads;
    for (size_t j = 0; j < jobs; ++j) {
      threads.emplace_back([&, j] {
        go.wait();
        together[j] = Decode(movies[j % movies.size()], j < movies.size());
      });
    }
    start.set_value();
    for (std::thread &t : threads) t.join();
    for (size_t j = 0; j < jobs; ++j) {
      SCOPED_TRACE("movie " + std::to_string(j % movies.size()));
      ExpectSame(together[j], alone[j % movies.size()]);
    }
  }
}

}  // namespace
}  // namespace jex::testing
