// The sound ring: set-up, queueing audio frames, and the per-frame
// synchronisation with the pictures, on the virtual clock.
#include <gtest/gtest.h>

#include "audio_fixture.h"
#include "frame_clock.h"

namespace jex::testing {
namespace {

using memory::SoundEvent;

// The ring is one and a half times the movie's buffer length, cut to whole sample pairs: 88196 * 3
// / 2 is 132294, which becomes 132292. The byte rate is 22050 * 4 = 88200.
TEST_F(AudioTest, IntegratedMovieSoundSetUp) {
  ASSERT_EQ(SetUpMovieSound(), MOVIE_OK);
  EXPECT_EQ(sound.last_request_bytes(), kMovieRing);
  const MovieWaveFormat &f = sound.last_format();
  EXPECT_EQ(f.format_tag, 1);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.samples_per_sec, 22050u);
  EXPECT_EQ(f.block_align, 4);
  EXPECT_EQ(f.avg_bytes_per_sec, 88200u);
  EXPECT_EQ(f.bits_per_sample, 16);
  const AudioState &a = DefaultEngine().audio;
  EXPECT_EQ(a.ring_size, kMovieRing);
  EXPECT_TRUE(a.compressed);
  EXPECT_EQ(a.write_pos, 0u);
  ASSERT_NE(sound.buffer(), nullptr);
  EXPECT_FALSE(sound.playing(sound.buffer()));
  EXPECT_EQ(sound.position(sound.buffer()), 0u);
}

// The cases run on one engine without a release in between, so each set-up also has to replace the
// buffer of the case before. Length 1001 shows the rounding of the ring size: 1500, not 1501.
TEST_F(AudioTest, SetUpVariants) {
  struct Case {
    const char *what;
    uint8_t version;
    uint16_t flags;
    uint32_t length;
    bool compressed;
    uint16_t bits, channels;
    uint32_t ring;
  };
  const Case cases[] = {
      {"version 0 ignores the compressed flag", 0, 7, 40000, false, 16, 2, 60000},
      {"version 0 mono 8-bit", 0, 0, 1001, false, 8, 1, 1500},
      {"compressed 8-bit gets a 16-bit buffer", 1, 4, 1000, true, 16, 1, 1500},
      {"version 2 reads like version 1", 2, 3, 70000, false, 16, 2, 105000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes payload = SoundSetUpPayload(c.version, c.flags, 11025, c.length);
    payload.push_back(0xFF);  // bytes past the fields change nothing
    payload.push_back(0xFF);
    ASSERT_EQ(Run(OP_INIT_AUDIO_BUFFERS, c.version, payload), MOVIE_OK);
    EXPECT_EQ(DefaultEngine().audio.compressed, c.compressed);
    EXPECT_EQ(sound.last_format().bits_per_sample, c.bits);
    EXPECT_EQ(sound.last_format().channels, c.channels);
    EXPECT_EQ(DefaultEngine().audio.ring_size, c.ring);
    EXPECT_EQ(sound.live_buffers(), 1u) << "the previous buffer was released";
  }
}

// The recorded soundtrack carries on across set-ups, so the final comparison sees six bytes from
// the 8-bit buffer followed by six from the 16-bit one.
TEST_F(AudioTest, SilenceFollowsTheBufferFormat) {
  ASSERT_EQ(Run(OP_INIT_AUDIO_BUFFERS, 1, SoundSetUpPayload(1, 0, 8000, 100)), MOVIE_OK);
  Run(OP_AUDIO_SILENCE, 0, AudioPayload(1, 6));
  // Compressed 8-bit: 16-bit buffer, so its silence is zero.
  ASSERT_EQ(Run(OP_INIT_AUDIO_BUFFERS, 1, SoundSetUpPayload(1, 4, 8000, 100)), MOVIE_OK);
  Run(OP_AUDIO_SILENCE, 0, AudioPayload(1, 6));
  EXPECT_EQ(sound.soundtrack(), (Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0, 0, 0}));
}

// The short records are each one byte under their fields: 8 bytes for version 0, whose length is
// 16 bits wide, and 10 for version 1. In the empty ring case, length 2 gives 3 bytes, less than
// one 4-byte sample pair.
TEST_F(AudioTest, SetUpFailures) {
  struct Case {
    const char *what;
    uint8_t version;
    Bytes payload;
    int32_t result;
  };
  const Case cases[] = {
      {"sample rate 0", 1, SoundSetUpPayload(1, 3, 0, 1000), MOVIE_SOUND_ERROR},
      {"buffer length above 8 MiB", 1, SoundSetUpPayload(1, 3, 22050, (8u << 20) + 1),
       MOVIE_SOUND_ERROR},
      {"huge buffer length", 1, SoundSetUpPayload(1, 3, 22050, 0xFFFFFFFF), MOVIE_SOUND_ERROR},
      {"empty ring", 1, SoundSetUpPayload(1, 3, 22050, 2), MOVIE_SOUND_ERROR},
      {"version 0 record of 7 bytes", 0, Bytes(7, 1), MOVIE_INVALID_FILE},
      {"version 1 record of 9 bytes", 1, Bytes(9, 1), MOVIE_INVALID_FILE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(OP_INIT_AUDIO_BUFFERS, c.version, c.payload), c.result);
    EXPECT_EQ(DefaultEngine().audio.buffer, nullptr);
  }
  // The bad values are refused before the device is asked for a buffer.
  EXPECT_EQ(sound.created(), 0u);
  // An audio record needs 6 bytes ahead of its data: three 16-bit fields.
  EXPECT_EQ(Run(OP_AUDIO_FRAME, 0, Bytes(5, 1)), MOVIE_INVALID_FILE);
  EXPECT_EQ(Run(OP_AUDIO_SILENCE, 0, Bytes(5, 1)), MOVIE_INVALID_FILE);
}

TEST_F(AudioTest, DeviceFailuresFailTheSetUp) {
  sound.fail_create_after(0);
  EXPECT_EQ(SetUpMovieSound(), MOVIE_SOUND_ERROR);
  // Lifts the first failure, so that the second set-up gets a buffer and fails on its size
  // instead.
  sound.fail_create_after(-1);
  sound.fail_buffer_bytes(true);
  EXPECT_EQ(SetUpMovieSound(), MOVIE_SOUND_ERROR);
  EXPECT_EQ(DefaultEngine().audio.buffer, nullptr);
  EXPECT_EQ(sound.live_buffers(), 0u) << "a buffer of unknown size is released at once";
}

TEST_F(AudioTest, WithoutASoundDeviceEverythingIsAccepted) {
  SetMovieSound(nullptr);
  EXPECT_EQ(SetUpMovieSound(), MOVIE_OK);
  // Sample rate 0 is an error when a device is present, but is accepted without one.
  EXPECT_EQ(Run(OP_INIT_AUDIO_BUFFERS, 1, SoundSetUpPayload(1, 3, 0, 1000)), MOVIE_OK);
  QueueLeadIn();
  EXPECT_EQ(Sync(), MOVIE_OK);
  EXPECT_EQ(DefaultEngine().audio.buffer, nullptr);
  // The frame length is still recorded although nothing is written.
  EXPECT_EQ(DefaultEngine().audio.last_length, kFrameBytes);
}

// The integrated movie's start: fifteen frames ahead, then the first
// picture starts the sound at 0 and sets the clock one period ahead.
TEST_F(AudioTest, LeadInAndFirstSync) {
  ASSERT_EQ(CreateTimer(DefaultEngine().clock, kTick, kTicks), 1);
  ASSERT_EQ(SetUpMovieSound(), MOVIE_OK);
  QueueLeadIn();
  const AudioState &a = DefaultEngine().audio;
  // 5876 + 14 * 5880 = 88196 bytes. The history holds the ring position where each frame starts,
  // so the fifteenth entry is 5876 + 13 * 5880 = 82316.
  EXPECT_EQ(a.write_pos, 88196u);
  EXPECT_EQ(a.history_write, 15u);
  EXPECT_EQ(a.history[0], 0u);
  EXPECT_EQ(a.history[14], 82316u);
  EXPECT_EQ(sound.soundtrack().size(), 88196u);

  ASSERT_EQ(Sync(), MOVIE_OK);
  ASSERT_EQ(Events(SoundEvent::kSetPosition).size(), 1u);
  EXPECT_EQ(Events(SoundEvent::kSetPosition)[0].position, 0u);
  ASSERT_EQ(Events(SoundEvent::kPlay).size(), 1u);
  EXPECT_TRUE(sound.buffer()->looping);
  EXPECT_EQ(ReadFrameClock(), -kPeriod);
  EXPECT_EQ(a.history_read, 1u);
  // The ring holds the counting track as written.
  EXPECT_EQ(PairIndexAt(*sound.buffer(), 5876), 1469u);
  // The last pair written: 88192 / 4 = 22048.
  EXPECT_EQ(PairIndexAt(*sound.buffer(), 88192), 22048u);
}

TEST_F(AudioTest, LockThatWrapsSplitsTheFrame) {
  ASSERT_EQ(SetUpMovieSound(), MOVIE_OK);
  AudioState &a = DefaultEngine().audio;
  // Leaves room for a single sample pair before the end, so the 5880-byte frame splits into 4 and
  // 5876 bytes.
  a.write_pos = kMovieRing - 4;
  const uint32_t first = QueueCounting(kFrameBytes);
  const auto writes = Events(SoundEvent::kWrite);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].position, kMovieRing - 4);
  EXPECT_EQ(writes[0].bytes, 4u);
  EXPECT_EQ(writes[1].position, 0u);
  EXPECT_EQ(writes[1].bytes, 5876u);
  EXPECT_EQ(a.write_pos, 5876u);
  EXPECT_EQ(a.history[0], kMovieRing - 4);
  // The second part continues the samples of the first.
  const MovieSoundBuffer &b = *sound.buffer();
  EXPECT_EQ(PairIndexAt(b, kMovieRing - 4), first);
  // Position 0 holds the frame's second pair, hence first + 1. A decoder that started afresh in
  // the second part would break the count here.
  for (uint32_t pos = 0; pos < 5876; pos += 4) {
    ASSERT_EQ(PairIndexAt(b, pos), first + 1 + pos / 4) << "at " << pos;
  }
}

TEST_F(AudioTest, FullHistoryDiscardsTheFrame) {
  // The history has 60 entries and counts as full when advancing the write index would meet the
  // read index: 59 steps round to 0, and 7 steps to 8. One entry therefore stays unused, which
  // keeps full apart from empty.
  const std::pair<uint32_t, uint32_t> full[] = {{59, 0}, {7, 8}};
  for (const auto &[write_index, read_index] : full) {
    ASSERT_EQ(SetUpMovieSound(), MOVIE_OK);
    AudioState &a = DefaultEngine().audio;
    a.history_write = write_index;
    a.history_read = read_index;
    const size_t recorded = sound.soundtrack().size();
    QueueCounting(1000);
    EXPECT_EQ(sound.soundtrack().size(), recorded);
    EXPECT_EQ(a.write_pos, 0u);
    EXPECT_EQ(a.history_write, write_index);
    EXPECT_EQ(a.history_read, read_index);
    // A discarded frame still leaves its length behind.
    EXPECT_EQ(a.last_length, 1000u);
  }
}

TEST_F(AudioTest, FramesThatCannotBeQueuedAreDiscarded) {
  // A ring of 1500 bytes of mono 8-bit sound.
  ASSERT_EQ(Run(OP_INIT_AUDIO_BUFFERS, 1, SoundSetUpPayload(1, 0, 8000, 1000)), MOVIE_OK);
  const AudioState &a = DefaultEngine().audio;
  struct Case {
    const char *what;
    void (*arrange)(memory::MemorySound &);
    uint16_t mask, length;
    uint32_t last_length;
  };
  // The order matters: a frame for another track leaves last_length alone, so the final case
  // expects the 12 of the case before it. Mask 0xFFFE lacks bit 0, the only track the fixture
  // selects.
  const Case cases[] = {
      {"longer than the ring", [](memory::MemorySound &) {}, 1, 1501, 1501},
      {"lock fails", [](memory::MemorySound &s) { s.fail_locks(true); }, 1, 10, 10},
      {"position query fails", [](memory::MemorySound &s) { s.fail_queries(true); }, 1, 12, 12},
      {"another track", [](memory::MemorySound &) {}, 0xFFFE, 14, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange(sound);
    Run(OP_AUDIO_FRAME, 0, AudioPayload(c.mask, c.length, Bytes(c.length, 0x42)));
    sound.fail_locks(false);
    sound.fail_queries(false);
    EXPECT_TRUE(sound.soundtrack().empty());
    EXPECT_EQ(a.write_pos, 0u);
    EXPECT_EQ(a.history_write, 0u);
    EXPECT_EQ(a.last_length, c.last_length);
  }
  // A frame of exactly the ring's size fills it and wraps the write
  // position to 0.
  Run(OP_AUDIO_FRAME, 0, AudioPayload(1, 1500, Bytes(1500, 0x42)));
  EXPECT_EQ(sound.soundtrack(), Bytes(1500, 0x42));
  EXPECT_EQ(a.write_pos, 0u);
  EXPECT_EQ(a.history_write, 1u);
}

// Lengths are cut down to multiples of 4: 10 becomes 8, and 3 becomes 0, which writes nothing but
// is still recorded as the last length.
TEST_F(AudioTest, LengthsAreWholeSampleFrames) {
  ASSERT_EQ(SetUpMovieSound(), MOVIE_OK);
  Run(OP_AUDIO_FRAME, 0, AudioPayload(1, 10, CountingFrame(8, 0)));
  Run(OP_AUDIO_SILENCE, 0, AudioPayload(1, 3));
  EXPECT_EQ(DefaultEngine().audio.write_pos, 8u) << "the ring stays aligned on sample pairs";
  EXPECT_EQ(DefaultEngine().audio.last_length, 0u);
  EXPECT_EQ(sound.soundtrack().size(), 8u);
}

// Starts the integrated movie's sound as its first picture does.
class SyncTest : public AudioTest {
 protected:
  // The timer has to exist before the first sync, which sets the frame clock. Afterwards the sound
  // plays from 0 and the history's read index is 1, the starting point for the counts in the tests
  // below.
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_EQ(CreateTimer(DefaultEngine().clock, kTick, kTicks), 1);
    ASSERT_EQ(SetUpMovieSound(), MOVIE_OK);
    QueueLeadIn();
    ASSERT_EQ(Sync(), MOVIE_OK);
    ASSERT_TRUE(sound.playing(sound.buffer()));
  }
  // The next picture's frame: its audio (fifteen ahead), then its sync.
  void NextPicture() {
    QueueCounting(kFrameBytes);
    ASSERT_EQ(Sync(), MOVIE_OK);
  }
};

// While the sound plays, a picture waits for the start of the frame before its own: position 0 for
// picture 1, 5876 for picture 2.
TEST_F(SyncTest, PicturesWaitForSlowSound) {
  sound.set_speed(0.25);
  NextPicture();  // picture 1 waits for nothing: its target lies behind
  const uint64_t rests_before = clock.rests();
  const uint64_t before = clock.now();
  NextPicture();  // picture 2 waits until the sound reaches frame 1
  MovieSoundBuffer *b = sound.buffer();
  EXPECT_GE(sound.position(b), 5876u);
  // The wait has to end within two sample pairs of its target.
  EXPECT_LT(sound.position(b), 5876u + 8);
  // The late picture gets a quarter period extra: -66668 - 16667 = -83335.
  EXPECT_EQ(ReadFrameClock(), -kPeriod - kPeriod / 4) << "1.25 periods to the next deadline";
  EXPECT_EQ(DefaultEngine().audio.history_read, 3u);
  // Waiting rests between polls; it never spins.
  const uint64_t rests = clock.rests() - rests_before;
  // Allows one rest per 500 microseconds waited, plus 4 to spare, so polling more often than that
  // fails.
  EXPECT_LE(rests, (clock.now() - before) / 500 + 4);
  EXPECT_TRUE(sound.playing(b));
}

TEST_F(SyncTest, SoundFarAheadIsStoppedAndRestartedAtItsPicture) {
  MovieSoundBuffer *b = sound.buffer();
  // At 88200 bytes per second, 907000 microseconds bring the cursor to about 80000.
  clock.advance(907000);  // the sound runs 0.9 s ahead of picture 1
  NextPicture();
  EXPECT_FALSE(sound.playing(b));
  const uint32_t stopped_at = sound.position(b);
  EXPECT_GT(stopped_at, 70000u);
  // The following pictures find their sound behind the stopped cursor and
  // leave it; the first whose sound lies ahead of it starts it there.
  uint32_t picture = 2;
  while (!sound.playing(b)) {
    NextPicture();
    ++picture;
    // Bounds the loop in case the sound never starts again.
    ASSERT_LT(picture, 40u);
  }
  // The loop counts once more after the picture that restarted the sound, so that picture is
  // number picture - 1. With the cursor near 80000, frame 13 at 76436 is behind it and frame 14 at
  // 82316 is the first ahead.
  const uint32_t start = DefaultEngine().audio.history[(picture - 1) % 60];
  EXPECT_GE(start, stopped_at);
  EXPECT_EQ(Events(SoundEvent::kSetPosition).back().position, start);
  // Frame 0 has 1469 pairs and later ones 1470, so frame k starts at pair 1469 + (k - 1) * 1470,
  // here with k = picture - 1.
  EXPECT_EQ(PairIndexAt(*b, start), 1469u + (picture - 2) * 1470u);
  // A restart sets the clock one period ahead, as the very first start does.
  EXPECT_EQ(ReadFrameClock(), -kPeriod);
}

TEST_F(SyncTest, QueryFailureSkipsTheRestOfTheStep) {
  sound.fail_queries(true);
  const int32_t clock_before = ReadFrameClock();
  // This picture's audio is discarded as well, because queueing a frame also asks for the
  // position. The lead-in leaves enough frames queued for the next sync.
  NextPicture();
  EXPECT_EQ(DefaultEngine().audio.history_read, 1u) << "read index not moved";
  EXPECT_NE(ReadFrameClock(), clock_before) << "the frame was still paced";
  sound.fail_queries(false);
  NextPicture();
  EXPECT_EQ(DefaultEngine().audio.history_read, 2u);
}

// The wait has a time limit of 2 * 1.5 + 1 = 4 seconds for this ring, and the bounds leave a
// second on either side.
TEST_F(SyncTest, StuckSoundIsGivenUp) {
  sound.set_speed(0);  // playing, but the cursor never moves
  NextPicture();
  const uint64_t before = clock.now();
  NextPicture();  // the target lies ahead of the cursor forever
  const uint64_t waited = clock.now() - before;
  EXPECT_GT(waited, 3'000'000u);
  EXPECT_LT(waited, 5'000'000u) << "twice the ring's 1.5 s and a second";
  // Giving up still completes the step: both pictures moved the read index, unlike after a failed
  // query.
  EXPECT_EQ(DefaultEngine().audio.history_read, 3u);
}

// Volume and pan set before there is a buffer are kept and applied at set-up; later changes reach
// the live buffer directly.
TEST_F(AudioTest, VolumePanStopAndRelease) {
  SetMovieVolume(-1200);
  SetMoviePan(300);
  ASSERT_EQ(SetUpMovieSound(), MOVIE_OK);
  MovieSoundBuffer *b = sound.buffer();
  EXPECT_EQ(b->volume, -1200);
  EXPECT_EQ(b->pan, 300);
  SetMovieVolume(-10000);
  SetMoviePan(-10000);
  EXPECT_EQ(b->volume, -10000);
  EXPECT_EQ(b->pan, -10000);

  QueueLeadIn();
  Sync();
  ASSERT_TRUE(sound.playing(b));
  StopAudio(DefaultEngine().audio);
  EXPECT_FALSE(sound.playing(b));
  // Stopping keeps the buffer; only the release gives it up.
  EXPECT_EQ(sound.live_buffers(), 1u);
  ReleaseAudioBuffer(DefaultEngine().audio);
  EXPECT_EQ(sound.live_buffers(), 0u);
  EXPECT_EQ(DefaultEngine().audio.buffer, nullptr);
  ReleaseAudioBuffer(DefaultEngine().audio);  // harmless twice
  // Stopping without a buffer must do nothing.
  StopAudio(DefaultEngine().audio);
}

// A movie that moves to another sound device mid-play (a player that
// fast-forwarded on a silent device) keeps its ring, cursor, volume and pan
// there, stopped, and the next sync starts it at its picture's sound.
TEST_F(AudioTest, SwitchingDevicesCarriesTheRingOver) {
  ASSERT_EQ(CreateTimer(DefaultEngine().clock, kTick, kTicks), 1);
  SetMovieVolume(-500);
  ASSERT_EQ(SetUpMovieSound(), MOVIE_OK);
  QueueLeadIn();
  // Three syncs move the read index to 3 and let the sound run, so the cursor and ring to carry
  // over are not those of a fresh set-up.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Sync(), MOVIE_OK);
    QueueCounting(kFrameBytes);
  }
  MovieSoundBuffer *old = sound.buffer();
  const uint32_t cursor = sound.position(old);
  // Copied now, because the switch releases the old buffer and the pointer to it cannot be used
  // afterwards.
  const std::vector<uint8_t> ring(old->ring.begin(), old->ring.end());

  memory::MemorySound other(clock);
  ASSERT_EQ(SwitchMovieSound(other.table()), MOVIE_OK);
  EXPECT_EQ(sound.live_buffers(), 0u) << "the old buffer is released";
  MovieSoundBuffer *moved = other.buffer();
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(moved->ring.begin(), moved->ring.end()), ring);
  EXPECT_EQ(other.position(moved), cursor);
  EXPECT_FALSE(other.playing(moved));
  EXPECT_EQ(moved->volume, -500);
  EXPECT_EQ(other.last_format().avg_bytes_per_sec, 88200u);

  int32_t lead = 0;
  EXPECT_EQ(GetMovieSoundLead(&lead), 0) << "stopped";
  // Entry 3 of the history, 5876 + 2 * 5880 = 17636: where the next picture's sound begins. It has
  // to be read before the sync moves the index on.
  const uint32_t picture = DefaultEngine().audio.history[DefaultEngine().audio.history_read];
  ASSERT_EQ(Sync(), MOVIE_OK);
  EXPECT_TRUE(other.playing(moved));
  EXPECT_EQ(other.position(moved), picture);
  ASSERT_EQ(GetMovieSoundLead(&lead), 1);
  EXPECT_EQ(lead, 0);
  clock.advance(10000);  // 10 ms of sound: 882 bytes, 220 whole sample frames
  ASSERT_EQ(GetMovieSoundLead(&lead), 1);
  // Only whole sample frames count, so the lead is 9977 microseconds rather than 10000.
  EXPECT_EQ(lead, 880 * 1000000 / 88200);

  // A device that cannot take the ring leaves the movie silent, not broken.
  memory::MemorySound small(clock);
  // Far below the 132292 bytes the ring needs, so the new device refuses it. The old device's
  // buffer is released all the same.
  small.set_max_bytes(1000);
  EXPECT_EQ(SwitchMovieSound(small.table()), MOVIE_SOUND_ERROR);
  EXPECT_EQ(DefaultEngine().audio.buffer, nullptr);
  EXPECT_EQ(other.live_buffers(), 0u);
  EXPECT_EQ(small.live_buffers(), 0u);
  EXPECT_EQ(Sync(), MOVIE_OK);
  QueueCounting(kFrameBytes);
}

// The two clocks have unrelated origins, so the engine must carry over the reading and not the
// start time; otherwise it would jump by the difference between them.
TEST_F(AudioTest, SwitchingClocksKeepsTheFrameClockReading) {
  ASSERT_EQ(CreateTimer(DefaultEngine().clock, kTick, kTicks), 1);
  clock.advance(1000);
  const int32_t reading = ReadFrameClock();
  memory::VirtualClock later;
  later.set(123456789);
  SetMovieClock(later.table());
  EXPECT_EQ(ReadFrameClock(), reading);
  later.advance(kPeriod);
  EXPECT_EQ(ReadFrameClock(), reading + kPeriod);
  // The later clock is destroyed when this test ends, so the engine is put back on the fixture's
  // clock first.
  SetMovieClock(clock.table());
}

}  // namespace
}  // namespace jex::testing
