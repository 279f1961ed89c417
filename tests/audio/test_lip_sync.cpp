// Whole movies laid out as the integrated movie is (fifteen audio frames
// ahead of the first picture, one per picture after it), played through the
// driver on the virtual clock with a sound device that plays slower or
// faster than nominal. The soundtrack counts its own sample pairs, so the
// sample under the play cursor tells which sound is heard when a picture is
// presented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio_fixture.h"

namespace jex::testing {
namespace {

using memory::SoundEvent;
using writer::MovieWriter;

constexpr uint32_t kPairsPerFrame = kFrameBytes / 4;  // 1470
constexpr int64_t kRingPairs = kMovieRing / 4;

// Pair index at which the sound of picture k begins (the first audio frame
// is four bytes short).
int64_t SoundStart(uint32_t k) { return k == 0 ? 0 : 1469 + int64_t{k - 1} * kPairsPerFrame; }

Bytes LipSyncMovie(uint32_t pictures) {
  MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, 1, 1);
  w.EndOfChunk();
  w.BeginChunk(writer::kSoundSetup);
  w.InitAudioBuffers(1, kStereo16Compressed, 22050, kMovieBufferLength);
  w.EndOfChunk();
  uint32_t pair = 0;
  uint16_t number = 0;
  auto audio = [&](uint32_t length) {
    w.AudioFrame(number, 1, static_cast<uint16_t>(length), CountingFrame(length, pair));
    w.AudioSilence(number, 0xFFFE, static_cast<uint16_t>(length));
    pair += length / 4;
    ++number;
  };
  for (int i = 0; i < 14; ++i) {
    w.BeginChunk(writer::kSoundOnly);
    audio(i == 0 ? kFrameBytes - 4 : kFrameBytes);
    w.EndOfChunk();
  }
  for (uint32_t k = 0; k < pictures; ++k) {
    w.BeginChunk(writer::kFrame);
    if (k == 0) w.CreateTimer(kTick, kTicks);
    audio(kFrameBytes);
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

// What was heard when each picture was presented.
struct Picture {
  uint64_t time;       // virtual microseconds when StepMovie returned
  bool playing;        // the sound was playing
  int64_t lead;        // pairs the sound was ahead of the picture's own
  bool restarted;      // this picture's sync (re)started the sound
  int64_t start_lead;  // for a restart: where it started, against the picture
};

class LipSyncTest : public AudioTest {
 protected:
  std::vector<Picture> Play(uint32_t pictures) {
    MemoryStream stream(LipSyncMovie(pictures));
    EXPECT_EQ(Prep(stream, 0), MOVIE_OK);
    std::vector<Picture> seen;
    size_t positioned = 0;
    for (uint32_t k = 0;; ++k) {
      const int32_t r = StepMovie();
      if (r != MOVIE_OK) {
        EXPECT_EQ(r, MOVIE_END);
        break;
      }
      Picture p{clock.now(), false, 0, false, 0};
      MovieSoundBuffer *b = sound.buffer();
      if (b != nullptr) {
        const int64_t expected = SoundStart(k);
        p.playing = sound.playing(b);
        p.lead = int64_t{PairIndexAt(*b, sound.position(b))} - expected;
        const auto set = Events(SoundEvent::kSetPosition);
        if (set.size() > positioned) {
          positioned = set.size();
          p.restarted = true;
          p.start_lead = int64_t{PairIndexAt(*b, set.back().position)} - expected;
        }
      }
      seen.push_back(p);
    }
    EXPECT_EQ(seen.size(), pictures);
    StopMovie();
    return seen;
  }
};

TEST_F(LipSyncTest, PicturesFollowSlowSound) {
  sound.set_speed(0.99);
  const auto seen = Play(600);
  ASSERT_EQ(seen.size(), 600u);
  EXPECT_EQ(Events(SoundEvent::kPlay).size(), 1u) << "the sound never had to stop";
  for (size_t k = 0; k < seen.size(); ++k) {
    ASSERT_TRUE(seen[k].playing) << "picture " << k;
    // Within one frame period (and the few samples of a poll) of its sound.
    EXPECT_LE(seen[k].lead, int64_t{kPairsPerFrame} + 32) << "picture " << k;
    EXPECT_GE(seen[k].lead, -int64_t{kPairsPerFrame} - 32) << "picture " << k;
  }
  // The pictures waited for the sound: they took 1% longer than their
  // periods (paced by the clock alone, the sound would lag six frames).
  const double seconds = static_cast<double>(seen.back().time - seen.front().time) / 1e6;
  EXPECT_NEAR(seconds, 599 * kPeriod / 1e6 / 0.99, 0.1);
}

TEST_F(LipSyncTest, FastSoundIsStoppedAndRestartedAtItsPicture) {
  sound.set_speed(1.01);
  const auto seen = Play(1500);
  ASSERT_EQ(seen.size(), 1500u);
  // The sound may run ahead of its picture by half the ring past the end
  // of the picture's own frame, and no further.
  const int64_t allowed = kRingPairs / 2 + kPairsPerFrame;
  int restarts = 0;
  int64_t most_ahead = 0;
  for (size_t k = 0; k < seen.size(); ++k) {
    const Picture &p = seen[k];
    if (p.restarted) {
      ++restarts;
      EXPECT_EQ(p.start_lead, 0) << "restarted at picture " << k << "'s own sound";
    }
    if (!p.playing) continue;
    EXPECT_LE(p.lead, allowed + 32) << "picture " << k;
    EXPECT_GE(p.lead, -int64_t{kPairsPerFrame} - 32) << "picture " << k;
    most_ahead = std::max(most_ahead, p.lead);
  }
  EXPECT_GE(restarts, 2) << "started once, restarted after a stop";
  // Each restart follows a stop for drift; the last stop is StopMovie's.
  EXPECT_EQ(Events(SoundEvent::kStop).size(), static_cast<size_t>(restarts));
  EXPECT_GT(most_ahead, allowed - 2 * int64_t{kPairsPerFrame}) << "it ran ahead that far";
}

TEST_F(LipSyncTest, WithoutSoundTheMovieIsStillPaced) {
  SetMovieSound(nullptr);
  const auto seen = Play(40);
  ASSERT_EQ(seen.size(), 40u);
  for (size_t k = 1; k < seen.size(); ++k) {
    EXPECT_EQ(seen[k].time - seen[k - 1].time, uint64_t{kPeriod}) << "picture " << k;
    EXPECT_FALSE(seen[k].playing);
  }
  EXPECT_TRUE(sound.events().empty());
}

}  // namespace
}  // namespace jex::testing
