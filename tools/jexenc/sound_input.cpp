/*
 * Opens a sound from a file or from memory through libsndfile and hands out interleaved 16-bit
 * frames at the rate and channel count asked for. Both constructors finish in Init, which checks
 * the format, plans the channel mix and sets up the soxr converter when the rates differ, so all
 * of that is settled before the first read. Read then copies from pending_ and calls Refill when
 * it runs dry. Refill takes a piece from the file into raw_, mixes it into mixed_, and either
 * swaps that into pending_ or resamples it there. Mixing goes first, so the converter sees only
 * the output channels.
 */
#include "sound_input.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "files/file_names.h"

namespace jexenc {

namespace {

// Also sizes raw_, mixed_ and the buffer of ReadWholeSound.
constexpr size_t kPiece = 4096;  // sample frames read from the file at a time

SNDFILE *File(void *p) { return static_cast<SNDFILE *>(p); }

// The usual order of channels when the file names none: that of WAV and
// FLAC, or Vorbis's own for Ogg Vorbis and Opus.
int DefaultChannel(uint32_t channels, uint32_t i, bool vorbis) {
  // Short names keep the tables below readable as speaker layouts. X matches no case in PlanMix,
  // so such a channel goes to both sides.
  enum : int {
    L = SF_CHANNEL_MAP_FRONT_LEFT,
    R = SF_CHANNEL_MAP_FRONT_RIGHT,
    C = SF_CHANNEL_MAP_FRONT_CENTER,
    F = SF_CHANNEL_MAP_LFE,
    BL = SF_CHANNEL_MAP_REAR_LEFT,
    BR = SF_CHANNEL_MAP_REAR_RIGHT,
    BC = SF_CHANNEL_MAP_REAR_CENTER,
    SL = SF_CHANNEL_MAP_SIDE_LEFT,
    SR = SF_CHANNEL_MAP_SIDE_RIGHT,
    X = SF_CHANNEL_MAP_INVALID,
  };
  // The row is the channel count and the column the position in a frame; i must be below channels,
  // as the rest of a row is only filler.
  static const int kWav[9][8] = {{X},
                                 {C},
                                 {L, R},
                                 {L, R, C},
                                 {L, R, BL, BR},
                                 {L, R, C, BL, BR},
                                 {L, R, C, F, BL, BR},
                                 {L, R, C, F, BC, SL, SR},
                                 {L, R, C, F, BL, BR, SL, SR}};
  // With six channels, position 1 is the centre here but front right in the table above, so
  // picking the wrong table would misplace voices.
  static const int kVorbis[9][8] = {{X},
                                    {C},
                                    {L, R},
                                    {L, C, R},
                                    {L, R, BL, BR},
                                    {L, C, R, BL, BR},
                                    {L, C, R, BL, BR, F},
                                    {L, C, R, SL, SR, BC, F},
                                    {L, C, R, SL, SR, BL, BR, F}};
  // The tables stop at eight channels. Beyond that the first two are taken as left and right and
  // the others have no known place.
  if (channels > 8) return i < 2 ? (i == 0 ? L : R) : X;
  return (vorbis ? kVorbis : kWav)[channels][i];
}
soxr_t Resampler(void *p) { return static_cast<soxr_t>(p); }

}  // namespace

// Callbacks that let libsndfile read a block of bytes as if it were a file. The bytes are not
// copied, so the caller must keep them alive as long as the reader is used. pos stays within 0 to
// size.
struct SoundReader::Memory {
  const uint8_t *data = nullptr;
  sf_count_t size = 0;
  sf_count_t pos = 0;
  SF_VIRTUAL_IO io{};

  static sf_count_t Length(void *user) { return static_cast<Memory *>(user)->size; }
  static sf_count_t Seek(sf_count_t offset, int whence, void *user) {
    Memory &m = *static_cast<Memory *>(user);
    sf_count_t base = whence == SEEK_CUR ? m.pos : (whence == SEEK_END ? m.size : 0);
    // Checked before adding, so the sum cannot overflow. With size 100 and pos 40, SEEK_CUR takes
    // offsets from -40 to 60; the end itself is a valid position, and a refused seek leaves pos
    // alone.
    if (offset < -base || offset > m.size - base) return -1;
    m.pos = base + offset;
    return m.pos;
  }
  static sf_count_t Read(void *dest, sf_count_t count, void *user) {
    Memory &m = *static_cast<Memory *>(user);
    if (count < 0) return 0;
    const sf_count_t n = std::min(count, m.size - m.pos);
    if (n <= 0) return 0;
    std::memcpy(dest, m.data + m.pos, static_cast<size_t>(n));
    m.pos += n;
    return n;
  }
  // The sound is opened for reading only; the table of callbacks still needs an entry here.
  static sf_count_t Write(const void *, sf_count_t, void *) { return 0; }
  static sf_count_t Tell(void *user) { return static_cast<Memory *>(user)->pos; }
};

SoundReader::SoundReader(const std::string &path, uint32_t out_rate, uint32_t out_channels) {
  SF_INFO info{};
#ifdef _WIN32
  file_ = sf_wchar_open(jex::files::WideOf(path).c_str(), SFM_READ, &info);
#else
  file_ = sf_open(path.c_str(), SFM_READ, &info);
#endif
  if (file_ == nullptr) {
    // There is no handle after a failed open, so the null argument asks for the error of that
    // open.
    throw InputError(path + ": cannot read the sound: " + sf_strerror(nullptr));
  }
  in_channels_ = static_cast<uint32_t>(info.channels);
  // A negative rate would turn into a huge unsigned number (-1 into 4294967295), so it becomes 0
  // instead.
  in_rate_ = info.samplerate > 0 ? static_cast<uint32_t>(info.samplerate) : 0;
  Init(path, info.format, out_rate, out_channels);
}

SoundReader::SoundReader(const uint8_t *data, size_t size, uint32_t out_rate, uint32_t out_channels)
    : memory_(std::make_unique<Memory>()) {
  memory_->data = data;
  memory_->size = static_cast<sf_count_t>(size);
  memory_->io = {&Memory::Length, &Memory::Seek, &Memory::Read, &Memory::Write, &Memory::Tell};
  SF_INFO info{};
  // The Memory object is passed as user data and comes back in each callback, so it must outlive
  // the handle: the file is closed before memory_ is destroyed, both in the destructor and when
  // Init fails.
  file_ = sf_open_virtual(&memory_->io, SFM_READ, &info, memory_.get());
  if (file_ == nullptr)
    throw InputError(std::string("cannot read the sound: ") + sf_strerror(nullptr));
  in_channels_ = static_cast<uint32_t>(info.channels);
  in_rate_ = info.samplerate > 0 ? static_cast<uint32_t>(info.samplerate) : 0;
  Init("sound", info.format, out_rate, out_channels);
}

void SoundReader::Init(const std::string &name, int format, uint32_t out_rate,
                       uint32_t out_channels) {
  name_ = name;
  out_rate_ = out_rate;
  out_channels_ = out_channels;
  try {
    if (in_channels_ < 1 || in_channels_ > 64) {
      throw InputError(name_ + ": unsupported number of channels (" + std::to_string(in_channels_) +
                       ")");
    }
    if (in_rate_ < kMinSoundRate || in_rate_ > kMaxInputSoundRate) {
      throw InputError(name_ + ": sample rate " + std::to_string(in_rate_) +
                       " Hz is out of range (" + std::to_string(kMinSoundRate) + " to " +
                       std::to_string(kMaxInputSoundRate) + ")");
    }
    if (out_channels != 1 && out_channels != 2) throw InputError("bad channel count");
    PlanMix(format);
    // With equal rates resampler_ stays null, which is how Refill knows to pass the mixed samples
    // straight on.
    if (in_rate_ != out_rate) {
      soxr_error_t error = nullptr;
      // No dither and one thread: the same input always makes the same
      // movie.
      soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
      io.flags |= SOXR_NO_DITHER;
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
      resampler_ = soxr_create(in_rate_, out_rate, out_channels, &error, &io, &quality, &runtime);
      if (resampler_ == nullptr || error != nullptr) {
        throw InputError(name_ + ": cannot convert the sample rate");
      }
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the handles are
    // released here.
    if (resampler_ != nullptr) soxr_delete(Resampler(resampler_));
    sf_close(File(file_));
    throw;
  }
}

// Weights of every input channel in the left and right outputs: front
// channels whole on their side, the centre and the surrounds at -3 dB
// (rear and top centres split between both sides), the low-frequency
// effects left out; channels of no known place go to both sides at -6 dB.
// The weights are scaled so that no output can exceed full scale.
void SoundReader::PlanMix(int format) {
  mix_.clear();
  mix_note_.clear();
  // mix_ stays empty for mono and stereo input, which sends Refill to its direct loops.
  if (in_channels_ <= 2) {
    if (in_channels_ == 2 && out_channels_ == 1) mix_note_ = "stereo mixed down to mono";
    return;
  }
  std::vector<int> map(in_channels_, SF_CHANNEL_MAP_INVALID);
  const int sub = format & SF_FORMAT_SUBMASK;
  const bool vorbis = sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS;
  // Anything but SF_TRUE means the file names no layout, and the usual order for the format is
  // used.
  if (sf_command(File(file_), SFC_GET_CHANNEL_MAP_INFO, map.data(),
                 static_cast<int>(map.size() * sizeof(int))) != SF_TRUE) {
    for (uint32_t i = 0; i < in_channels_; ++i) map[i] = DefaultChannel(in_channels_, i, vorbis);
  }
  constexpr double k = 0.70710678;  // -3 dB
  std::vector<double> left(in_channels_), right(in_channels_);
  bool dropped = false;
  for (uint32_t i = 0; i < in_channels_; ++i) {
    double l = 0.5, r = 0.5;
    switch (map[i]) {
      case SF_CHANNEL_MAP_LEFT:
      case SF_CHANNEL_MAP_FRONT_LEFT:
      case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        l = 1, r = 0;
        break;
      case SF_CHANNEL_MAP_RIGHT:
      case SF_CHANNEL_MAP_FRONT_RIGHT:
      case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        l = 0, r = 1;
        break;
      case SF_CHANNEL_MAP_MONO:
      case SF_CHANNEL_MAP_CENTER:
      case SF_CHANNEL_MAP_FRONT_CENTER:
      case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
        l = r = k;
        break;
      case SF_CHANNEL_MAP_REAR_LEFT:
      case SF_CHANNEL_MAP_SIDE_LEFT:
      case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
      case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        l = k, r = 0;
        break;
      case SF_CHANNEL_MAP_REAR_RIGHT:
      case SF_CHANNEL_MAP_SIDE_RIGHT:
      case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
      case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        l = 0, r = k;
        break;
      case SF_CHANNEL_MAP_REAR_CENTER:
      case SF_CHANNEL_MAP_TOP_CENTER:
      case SF_CHANNEL_MAP_TOP_REAR_CENTER:
        // Centred and behind at once: -3 dB for each reason, about 0.5 on either side.
        l = r = k * k;
        break;
      case SF_CHANNEL_MAP_LFE:
        l = r = 0;
        dropped = true;
        break;
      default:
        break;
    }
    left[i] = l;
    right[i] = r;
  }
  if (out_channels_ == 1) {
    // The mono weight is the mean of both sides: 0.5 for a front channel, about 0.707 for the
    // centre.
    for (uint32_t i = 0; i < in_channels_; ++i) left[i] = (left[i] + right[i]) / 2;
  }
  double peak = 0, peak_right = 0;
  for (uint32_t i = 0; i < in_channels_; ++i) peak += left[i], peak_right += right[i];
  if (out_channels_ == 2) peak = std::max(peak, peak_right);
  // Weights are fixed point with 32768 as 1. For 5.1 to stereo a side adds up to 1 + 0.7071 +
  // 0.7071 = 2.4142, so a front channel gets 13573 and the centre 9598. Both sides share the
  // larger peak, which keeps their balance, and weights that add up to 1 or less are not raised.
  const double scale = peak > 1 ? 32768.0 / peak : 32768.0;
  // Weights are grouped by input channel, one for each output; Refill indexes them the same way.
  mix_.resize(static_cast<size_t>(in_channels_) * out_channels_);
  for (uint32_t i = 0; i < in_channels_; ++i) {
    mix_[i * out_channels_] = static_cast<int32_t>(std::lround(left[i] * scale));
    if (out_channels_ == 2)
      mix_[i * out_channels_ + 1] = static_cast<int32_t>(std::lround(right[i] * scale));
  }
  mix_note_ = std::to_string(in_channels_) + " channels mixed down to " +
              (out_channels_ == 2 ? "stereo" : "mono") + " (centre and surrounds at -3 dB" +
              (dropped ? ", low-frequency effects left out" : "") + ")";
}

SoundReader::~SoundReader() {
  if (resampler_ != nullptr) soxr_delete(Resampler(resampler_));
  if (file_ != nullptr) sf_close(File(file_));
}

// Converts the next piece of the file into pending_; false when nothing
// more will come. The buffers keep their size from piece to piece, so
// nothing is allocated or cleared once they have grown.
bool SoundReader::Refill() {
  // The vector's size is only capacity here; pending_pos_ and pending_end_ mark the samples that
  // count.
  pending_pos_ = pending_end_ = 0;
  // Once set this stays set, so reading past the end keeps giving nothing.
  if (flushed_) return false;
  size_t frames = 0;
  if (!input_done_) {
    raw_.resize(kPiece * in_channels_);
    const sf_count_t got = sf_readf_short(File(file_), raw_.data(), kPiece);
    if (got < 0) throw InputError(name_ + ": damaged sound data");
    // A damaged file can give a short count that looks like its end; the error state tells the two
    // apart.
    if (sf_error(File(file_)) != SF_ERR_NO_ERROR) {
      throw InputError(name_ + ": damaged sound data (" + sf_strerror(File(file_)) + ")");
    }
    frames = static_cast<size_t>(got);
    // Only an empty read is the end; a short piece is used and followed by another read.
    if (frames == 0) input_done_ = true;
  }
  // Mono is doubled for stereo, stereo mixed down for mono, more channels
  // mixed by their weights; one loop per case.
  mixed_.resize(kPiece * out_channels_);
  const int16_t *in = raw_.data();
  int16_t *out = mixed_.data();
  const size_t step = in_channels_;
  if (!mix_.empty()) {
    const int32_t *w = mix_.data();
    for (size_t i = 0; i < frames; ++i) {
      const int16_t *frame = in + i * step;
      for (uint32_t o = 0; o < out_channels_; ++o) {
        int64_t sum = 0;
        for (size_t c = 0; c < step; ++c) sum += int64_t{w[c * out_channels_ + o]} * frame[c];
        // Adding 16384, half of 32768, rounds to nearest. The clamp is needed because rounded
        // weights can add up to slightly over 1: 13573 + 9598 + 9598 is 32769, and three channels
        // at 32767 would give 32768, which wraps to a negative sample.
        out[i * out_channels_ + o] =
            static_cast<int16_t>(std::clamp<int64_t>((sum + 16384) >> 15, -32768, 32767));
      }
    }
  } else if (out_channels_ == 2 && step == 1) {
    for (size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
  } else if (out_channels_ == 2) {
    for (size_t i = 0; i < frames; ++i) {
      out[2 * i] = in[i * step];
      out[2 * i + 1] = in[i * step + 1];
    }
  } else if (step == 1) {
    std::copy(in, in + frames, out);
  } else {
    for (size_t i = 0; i < frames; ++i) {
      // The sum is made in int, so it cannot overflow; halves are cut towards zero (3 and 4 give
      // 3).
      out[i] = static_cast<int16_t>((in[i * step] + in[i * step + 1]) / 2);
    }
  }
  if (resampler_ == nullptr) {
    // Without a converter nothing is held back, so the end of the file is the end of the sound.
    if (input_done_) {
      flushed_ = true;
      return false;
    }
    pending_.swap(mixed_);
    pending_end_ = frames * out_channels_;
    return true;
  }
  // The converter is fed the piece (or, at the end, nothing, to flush it).
  // Room for the piece at this ratio of rates, plus what the converter
  // still holds.
  const double held = soxr_delay(Resampler(resampler_)) + 64;
  // The whole piece must fit in one call, since the next call brings a new one. From 44100 to
  // 48000 Hz with no delay, 4096 frames get room for 5551.
  const size_t room =
      static_cast<size_t>((frames + held) * (static_cast<double>(out_rate_) / in_rate_) + 1024);
  if (pending_.size() < room * out_channels_) pending_.resize(room * out_channels_);
  size_t done_in = 0, done_out = 0;
  const soxr_error_t error =
      soxr_process(Resampler(resampler_), input_done_ ? nullptr : mixed_.data(), frames, &done_in,
                   pending_.data(), room, &done_out);
  if (error != nullptr) throw InputError(name_ + ": sample rate conversion failed");
  pending_end_ = done_out * out_channels_;
  // Flushing may take several calls, so it ends only when one gives nothing. Before the end of the
  // file, no output just means the converter wants more input, and true is returned with pending_
  // empty.
  if (input_done_ && done_out == 0) {
    flushed_ = true;
    return false;
  }
  return true;
}

// Gives fewer frames than asked for only at the end of the sound. Sizes are in frames, positions
// in pending_ in single samples.
size_t SoundReader::Read(int16_t *out, size_t frames) {
  size_t delivered = 0;
  while (delivered < frames) {
    if (pending_pos_ >= pending_end_) {
      if (!Refill()) break;
      // Goes back to the check, as a successful Refill may still have produced no samples.
      continue;
    }
    const size_t available = (pending_end_ - pending_pos_) / out_channels_;
    const size_t n = std::min(available, frames - delivered);
    std::memcpy(out + delivered * out_channels_, &pending_[pending_pos_],
                n * out_channels_ * sizeof(int16_t));
    pending_pos_ += n * out_channels_;
    delivered += n;
  }
  return delivered;
}

// channels must be the reader's output channel count, as it sizes the buffer that Read fills.
std::vector<int16_t> ReadWholeSound(SoundReader &reader, uint32_t channels) {
  std::vector<int16_t> all;
  std::vector<int16_t> piece(kPiece * channels);
  for (;;) {
    const size_t n = reader.Read(piece.data(), kPiece);
    all.insert(all.end(), piece.begin(), piece.begin() + n * channels);
    // A short count means the end. A sound of exactly 8192 frames takes a third call, which
    // returns 0 and adds nothing.
    if (n < kPiece) break;
  }
  return all;
}

}  // namespace jexenc
