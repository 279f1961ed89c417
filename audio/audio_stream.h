// Internal: the streaming sound ring and its synchronisation with pictures.
#ifndef JEX_AUDIO_STREAM_H
#define JEX_AUDIO_STREAM_H

#include <jex/platform.h>

#include <cstdint>

#include "frame_clock.h"

namespace jex {

// Slots of the position history: where each queued audio frame begins.
constexpr uint32_t kHistorySlots = 60;

// The streaming sound ring of one movie.
struct AudioState {
  MovieSoundBuffer *buffer = nullptr;
  const MovieSound *device = nullptr;  // the table that made buffer
  uint32_t byte_rate = 0;              // nominal bytes per second of buffer
  bool stereo = false, sixteen_bit = false, compressed = false;
  uint32_t ring_size = 0;
  uint32_t write_pos = 0;
  uint32_t history[kHistorySlots] = {};
  uint32_t history_write = 0;
  uint32_t history_read = 0;
  uint32_t last_length = 0;
  // Where the sound of the picture last synchronised begins in the ring.
  uint32_t picture_sound = 0;
  bool picture_sound_known = false;
  int32_t volume = 0, pan = 0;
};

// Creates the sound ring on sound; 1 on success or when sound is null, 0
// when the device fails, the sample rate is 0 or the buffer length is above
// 8 MiB. A compressed stream always gets a 16-bit buffer.
int InitAudioBuffers(AudioState &a, const ClockState &clock, const MovieSound *sound,
                     uint32_t buffer_length, bool stereo, uint32_t sample_rate, bool sixteen_bit,
                     bool compressed);
// Decodes one audio frame of length bytes (rounded down to whole sample
// frames) from data_size bytes at data (null: silence) into the ring.
// Output the data does not cover is silence.
void QueueAudioFrame(AudioState &a, const uint8_t *data, uint32_t data_size, uint32_t length);
// The handler of a sync record: frame timing, then sound synchronisation
// (when the host installed a sound device).
void SyncAudio(AudioState &a, ClockState &clock, bool device_installed);
void StopAudio(AudioState &a);
void ReleaseAudioBuffer(AudioState &a);
void SetAudioVolume(AudioState &a, int32_t volume);
void SetAudioPan(AudioState &a, int32_t pan);
// Moves the ring to another device: a buffer of the same format and size is
// made there and receives the old one's contents, play cursor, volume and
// pan, stopped. Null releases the ring. False when the new buffer cannot be
// made or filled (the movie then plays on silently).
bool SwitchAudioDevice(AudioState &a, const MovieSound *sound);
// How far the sound plays ahead of the picture last synchronised; 1 and
// the value while the sound plays, else 0.
int32_t AudioLead(const AudioState &a, int32_t *lead_us);

// Bytes of one sample frame of the ring.
uint32_t BlockAlign(const AudioState &a);
// Copies the first bytes of one ring into another, through their locks.
// False when either lock fails or does not give the whole range at once.
bool CopyRing(const MovieSound &from, MovieSoundBuffer *source, const MovieSound &to,
              MovieSoundBuffer *target, uint32_t bytes);

}  // namespace jex

#endif  // JEX_AUDIO_STREAM_H
