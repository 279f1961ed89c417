/*
 * Synthesises the tune by adding notes into two floating-point channels and converting to 16-bit
 * samples only at the end. The melody is laid down first, its position tracked in beats, then the
 * bass at fixed two-beat steps. Both span 32 beats, so changing the length of one means changing
 * the other.
 */
#include "demo_tune.h"

#include <algorithm>
#include <cmath>

namespace jex::demo {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Note {
  int key;       // MIDI key number, 0 for a rest
  double beats;  // length
};

// "Ode to Joy", its first two phrases.
constexpr Note kMelody[] = {
    {76, 1}, {76, 1}, {77, 1}, {79, 1},   {79, 1},   {77, 1},   {76, 1}, {74, 1},
    {72, 1}, {72, 1}, {74, 1}, {76, 1},   {76, 1.5}, {74, 0.5}, {74, 2}, {76, 1},
    {76, 1}, {77, 1}, {79, 1}, {79, 1},   {77, 1},   {76, 1},   {74, 1}, {72, 1},
    {72, 1}, {74, 1}, {76, 1}, {74, 1.5}, {72, 0.5}, {72, 2},
};
// One bass note for each half bar, tonic and dominant.
constexpr int kBass[] = {48, 48, 43, 43, 48, 48, 43, 43, 48, 48, 43, 43, 48, 43, 48, 48};

constexpr double kBeatSeconds = 0.33;
constexpr double kStartSeconds = 0.25;

// Twelve keys make an octave: key 69 gives 440 Hz and key 57 gives 220 Hz.
double Frequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// Attack, decay to a sustain level, release at the end of the note.
double Envelope(double t, double length) {
  const double attack = 0.012, decay = 0.12, release = 0.07, sustain = 0.55;
  if (t < 0 || t >= length) return 0;
  double level = t < attack           ? t / attack
                 : t < attack + decay ? 1 - (1 - sustain) * (t - attack) / decay
                                      : sustain;
  // Multiplies rather than replaces the level, because the release can overlap the decay: a
  // half-beat melody note lasts about 0.157 s and starts its release at 0.087 s, before the decay
  // ends at 0.132 s.
  if (t > length - release) level *= (length - t) / release;
  return level;
}

// Adds a note to the two channels: a tone with a few harmonics.
void AddNote(std::vector<double> &left, std::vector<double> &right, double start, double length,
             int key, double volume, double pan, const double (&harmonics)[3]) {
  const size_t first = static_cast<size_t>(start * kSampleRate);
  const size_t count = static_cast<size_t>(length * kSampleRate);
  const double w = 2 * kPi * Frequency(key) / kSampleRate;
  // Notes that run past the buffer are cut off, and those starting beyond it add nothing.
  for (size_t i = 0; i < count && first + i < left.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    double v = 0;
    for (int h = 0; h < 3; ++h) v += harmonics[h] * std::sin(w * (h + 1) * static_cast<double>(i));
    v *= volume * Envelope(t, length);
    // A pan of -0.25 scales left by 1.25 and right by 0.75.
    left[first + i] += v * (1 - pan);
    right[first + i] += v * (1 + pan);
  }
}

}  // namespace

std::vector<int16_t> SynthesiseTune(size_t pairs) {
  std::vector<double> left(pairs, 0.0), right(pairs, 0.0);
  double beat = 0;
  for (const Note &n : kMelody) {
    if (n.key != 0) {
      // Sounds for 95% of its time while beat advances by the full length, which leaves a short
      // gap between repeated notes.
      AddNote(left, right, kStartSeconds + beat * kBeatSeconds, n.beats * kBeatSeconds * 0.95,
              n.key, 0.26, -0.25, {1.0, 0.35, 0.15});
    }
    beat += n.beats;
  }
  for (size_t i = 0; i < sizeof kBass / sizeof kBass[0]; ++i) {
    AddNote(left, right, kStartSeconds + i * 2 * kBeatSeconds, 2 * kBeatSeconds * 0.9, kBass[i],
            0.16, 0.3, {1.0, 0.5, 0.25});
  }
  std::vector<int16_t> pcm(2 * pairs);
  for (size_t i = 0; i < pairs; ++i) {
    // Scaling by 32767 keeps both ends of the clamped range within int16_t.
    pcm[2 * i] = static_cast<int16_t>(std::lround(std::clamp(left[i], -1.0, 1.0) * 32767));
    pcm[2 * i + 1] = static_cast<int16_t>(std::lround(std::clamp(right[i], -1.0, 1.0) * 32767));
  }
  return pcm;
}

}  // namespace jex::demo
