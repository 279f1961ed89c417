#include "audio_stream.h"

#include <jex/movie.h>

#include "engine_state.h"
#include "frame_clock.h"

namespace jex {

// Sound records are stepped over until the sound ring is built.
int InitAudioBuffers(uint32_t, bool, uint32_t, bool, bool) { return 1; }
void QueueAudioFrame(const uint8_t *, uint32_t, uint32_t) {}
void SyncAudio() { SyncFrameTiming(); }
void StopAudio() {}
void ReleaseAudioBuffer() {}

int32_t OpInitAudioBuffers(const Record &, StepScope &) { return MOVIE_OK; }
int32_t OpSyncFrame(const Record &, StepScope &) {
  SyncAudio();
  return MOVIE_OK;
}
int32_t OpAudioFrame(const Record &, StepScope &) { return MOVIE_OK; }

}  // namespace jex
