#include "sound_input.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cstring>

namespace jexenc {

namespace {

constexpr size_t kPiece = 4096;  // sample frames read from the file at a time

SNDFILE *File(void *p) { return static_cast<SNDFILE *>(p); }
soxr_t Resampler(void *p) { return static_cast<soxr_t>(p); }

}  // namespace

struct SoundReader::Memory {
  const uint8_t *data = nullptr;
  sf_count_t size = 0;
  sf_count_t pos = 0;
  SF_VIRTUAL_IO io{};

  static sf_count_t Length(void *user) { return static_cast<Memory *>(user)->size; }
  static sf_count_t Seek(sf_count_t offset, int whence, void *user) {
    Memory &m = *static_cast<Memory *>(user);
    sf_count_t base = whence == SEEK_CUR ? m.pos : (whence == SEEK_END ? m.size : 0);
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
  static sf_count_t Write(const void *, sf_count_t, void *) { return 0; }
  static sf_count_t Tell(void *user) { return static_cast<Memory *>(user)->pos; }
};

SoundReader::SoundReader(const std::string &path, uint32_t out_rate, uint32_t out_channels) {
  SF_INFO info{};
  file_ = sf_open(path.c_str(), SFM_READ, &info);
  if (file_ == nullptr) {
    throw InputError(path + ": cannot read the sound: " + sf_strerror(nullptr));
  }
  in_channels_ = static_cast<uint32_t>(info.channels);
  in_rate_ = info.samplerate > 0 ? static_cast<uint32_t>(info.samplerate) : 0;
  Init(path, out_rate, out_channels);
}

SoundReader::SoundReader(const uint8_t *data, size_t size, uint32_t out_rate, uint32_t out_channels)
    : memory_(std::make_unique<Memory>()) {
  memory_->data = data;
  memory_->size = static_cast<sf_count_t>(size);
  memory_->io = {&Memory::Length, &Memory::Seek, &Memory::Read, &Memory::Write, &Memory::Tell};
  SF_INFO info{};
  file_ = sf_open_virtual(&memory_->io, SFM_READ, &info, memory_.get());
  if (file_ == nullptr)
    throw InputError(std::string("cannot read the sound: ") + sf_strerror(nullptr));
  in_channels_ = static_cast<uint32_t>(info.channels);
  in_rate_ = info.samplerate > 0 ? static_cast<uint32_t>(info.samplerate) : 0;
  Init("sound", out_rate, out_channels);
}

void SoundReader::Init(const std::string &name, uint32_t out_rate, uint32_t out_channels) {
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
    if (resampler_ != nullptr) soxr_delete(Resampler(resampler_));
    sf_close(File(file_));
    throw;
  }
}

SoundReader::~SoundReader() {
  if (resampler_ != nullptr) soxr_delete(Resampler(resampler_));
  if (file_ != nullptr) sf_close(File(file_));
}

// Converts the next piece of the file into pending_; false when nothing
// more will come. The buffers keep their size from piece to piece, so
// nothing is allocated or cleared once they have grown.
bool SoundReader::Refill() {
  pending_pos_ = pending_end_ = 0;
  if (flushed_) return false;
  size_t frames = 0;
  if (!input_done_) {
    raw_.resize(kPiece * in_channels_);
    const sf_count_t got = sf_readf_short(File(file_), raw_.data(), kPiece);
    if (got < 0) throw InputError(name_ + ": damaged sound data");
    if (sf_error(File(file_)) != SF_ERR_NO_ERROR) {
      throw InputError(name_ + ": damaged sound data (" + sf_strerror(File(file_)) + ")");
    }
    frames = static_cast<size_t>(got);
    if (frames == 0) input_done_ = true;
  }
  // Mono is doubled for stereo, stereo mixed down for mono, channels past
  // the second dropped; one loop per case.
  mixed_.resize(kPiece * out_channels_);
  const int16_t *in = raw_.data();
  int16_t *out = mixed_.data();
  const size_t step = in_channels_;
  if (out_channels_ == 2 && step == 1) {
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
      out[i] = static_cast<int16_t>((in[i * step] + in[i * step + 1]) / 2);
    }
  }
  if (resampler_ == nullptr) {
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
  const size_t room =
      static_cast<size_t>((frames + held) * (static_cast<double>(out_rate_) / in_rate_) + 1024);
  if (pending_.size() < room * out_channels_) pending_.resize(room * out_channels_);
  size_t done_in = 0, done_out = 0;
  const soxr_error_t error =
      soxr_process(Resampler(resampler_), input_done_ ? nullptr : mixed_.data(), frames, &done_in,
                   pending_.data(), room, &done_out);
  if (error != nullptr) throw InputError(name_ + ": sample rate conversion failed");
  pending_end_ = done_out * out_channels_;
  if (input_done_ && done_out == 0) {
    flushed_ = true;
    return false;
  }
  return true;
}

size_t SoundReader::Read(int16_t *out, size_t frames) {
  size_t delivered = 0;
  while (delivered < frames) {
    if (pending_pos_ >= pending_end_) {
      if (!Refill()) break;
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

std::vector<int16_t> ReadWholeSound(SoundReader &reader, uint32_t channels) {
  std::vector<int16_t> all;
  std::vector<int16_t> piece(kPiece * channels);
  for (;;) {
    const size_t n = reader.Read(piece.data(), kPiece);
    all.insert(all.end(), piece.begin(), piece.begin() + n * channels);
    if (n < kPiece) break;
  }
  return all;
}

}  // namespace jexenc
