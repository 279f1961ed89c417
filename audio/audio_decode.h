// Internal: turns the bytes of an audio frame record into PCM samples.
#ifndef JEX_AUDIO_DECODE_H
#define JEX_AUDIO_DECODE_H

#include <cstdint>

namespace jex {

// Layout of the samples in the sound ring. Compressed frames always decode
// to signed 16-bit samples, so a compressed stream is always set up with
// sixteen_bit true.
struct AudioFormat {
  bool stereo = false;
  bool sixteen_bit = false;
  bool compressed = false;
};

// The unread bytes of one audio frame record. A null next means the frame
// is silence (opcode 9).
struct AudioSource {
  const uint8_t *next = nullptr;
  uint32_t left = 0;
};

// Writes bytes bytes of samples to dest from source, which it advances.
// state is the predictor carried from the part before (left in the low 16
// bits, right in the high 16 bits); start says that this part begins the
// frame, so a compressed frame's initial values come first. Returns the
// predictor after the part (state unchanged when nothing was decoded).
//
// Damaged frames never read past source.left nor write past bytes: output
// for which the source has no data, and a trailing piece smaller than a
// sample frame, are silence. Allocates nothing.
uint32_t DecodeAudio(uint8_t *dest, AudioSource &source, uint32_t bytes, uint32_t state, bool start,
                     const AudioFormat &format);

// The step that a compressed data byte adds to its channel's predictor.
int16_t AudioDelta(uint8_t byte);

}  // namespace jex

#endif  // JEX_AUDIO_DECODE_H
