// Internal: the streaming sound ring and its synchronisation with pictures.
#ifndef JEX_AUDIO_STREAM_H
#define JEX_AUDIO_STREAM_H

#include <jex/platform.h>

#include <cstdint>

#include "record.h"

namespace jex {

// Creates the sound ring; 1 on success or when there is no sound device,
// 0 when the device fails, the sample rate is 0 or the buffer length is
// above 8 MiB. A compressed stream always gets a 16-bit buffer.
int InitAudioBuffers(uint32_t buffer_length, bool stereo, uint32_t sample_rate, bool sixteen_bit,
                     bool compressed);
// Decodes one audio frame of length bytes (rounded down to whole sample
// frames) from data_size bytes at data (null: silence) into the ring.
// Output the data does not cover is silence.
void QueueAudioFrame(const uint8_t *data, uint32_t data_size, uint32_t length);
// The handler of a sync record: frame timing, then sound synchronisation.
void SyncAudio();
void StopAudio();
void ReleaseAudioBuffer();

struct AudioState;
// Bytes of one sample frame of the ring.
uint32_t BlockAlign(const AudioState &a);
// Copies the first bytes of one ring into another, through their locks.
// False when either lock fails or does not give the whole range at once.
bool CopyRing(const MovieSound &from, MovieSoundBuffer *source, const MovieSound &to,
              MovieSoundBuffer *target, uint32_t bytes);

int32_t OpInitAudioBuffers(const Record &record, StepScope &scope);
int32_t OpSyncFrame(const Record &record, StepScope &scope);
int32_t OpAudioFrame(const Record &record, StepScope &scope);  // 8 and 9

}  // namespace jex

#endif  // JEX_AUDIO_STREAM_H
