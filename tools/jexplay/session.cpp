/*
 * Plays one movie through a decoder and the Source it reads from, while a second such pair may run
 * ahead on a background thread. Open probes the file, opens the decoder and starts the scout; Next
 * and Seek then drive decoder_, and Seek first swaps in the scout if it has finished. From its
 * start until it is joined, the thread owns scout_ and reads options_ and mode_flags_, so only the
 * two atomics may be shared freely. A decoder holds a pointer to its Source and must be closed
 * before that Source goes.
 */
#include "session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "files/file_names.h"

namespace jex::play {
namespace {

// About 15 frames a second.
constexpr uint32_t kDefaultPeriodUs = 66667;  // for a movie without a timer record

}  // namespace

// file is null when OpenSource could not open it, and fclose must not be given null.
Session::Source::~Source() {
  if (file != nullptr) std::fclose(file);
}

std::unique_ptr<Session::Source> Session::OpenSource(const std::string &path, uint64_t offset) {
  auto source = std::make_unique<Source>();
  source->file = files::Open(path, "rb");  // UTF-8 names on every system
  if (source->file == nullptr) return nullptr;
  // Chunks are read one by one: a large buffer saves calls to the system.
  std::setvbuf(source->file, nullptr, _IOFBF, 1 << 20);
  source->offset = offset;
  return source;
}

int64_t Session::ReadCallback(void *user, void *dest, size_t count) {
  auto *source = static_cast<Source *>(user);
  // Relaxed order is enough: the flag carries no other data, and StopScout joins the thread before
  // it touches anything else.
  if (source->cancel.load(std::memory_order_relaxed)) return -1;
  const size_t got = std::fread(dest, 1, count, source->file);
  // A short read is passed on as it is, and 0 means the end of the file. If an error cuts a read
  // short, the bytes obtained are returned first.
  return got == 0 && std::ferror(source->file) ? -1 : static_cast<int64_t>(got);
}

// The decoder counts from the movie's header. With a movie at byte 5000, its offset 100 is byte
// 5100 of the file.
int32_t Session::SeekCallback(void *user, uint64_t offset) {
  auto *source = static_cast<Source *>(user);
  return SeekFile(source->file, source->offset + offset) ? 0 : -1;
}

int32_t Session::Open(const std::string &path, const SessionOptions &options, std::string &error) {
  // Must come before options_ changes, since a scout still running may be reading it.
  Close();
  options_ = options;
  const Probe probe = ProbeFile(path);
  if (probe.kind != Probe::kMovie) {
    error = probe.text;
    return probe.kind == Probe::kNotAMovie ? MOVIE_INVALID_FILE : MOVIE_IO_ERROR;
  }
  path_ = path;
  offset_ = probe.offset;
  source_ = OpenSource(path, offset_);
  if (source_ == nullptr) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return MOVIE_IO_ERROR;
  }
  // Mode flags cannot decode high-colour pictures: such a movie plays
  // without them, whatever was asked for the playlist.
  mode_flags_ = probe.setup.high_colour ? 0 : options.mode_flags;
  // Under mode flags the decoder itself doubles the height, so the guess is left out; otherwise
  // the picture would be doubled twice.
  half_height_ = mode_flags_ == 0 && LooksHalfHeight(probe.setup);
  const int32_t result = OpenDecoder(*source_, decoder_);
  if (result != MOVIE_OK) {
    error = MovieErrorText(result);
    return result;
  }
  info_ = JexMovieInfo{};
  info_.struct_size = sizeof info_;
  jex_decoder_info(decoder_, &info_);
  StartScout();
  return MOVIE_OK;
}

// Runs on both the caller's thread and the scout's, and changes no member of the session itself.
// The seek to the movie's start matters when SetTrack uses a Source that has already been read.
int32_t Session::OpenDecoder(Source &source, JexDecoder *&decoder) const {
  decoder = nullptr;
  if (!SeekFile(source.file, source.offset)) return MOVIE_IO_ERROR;
  JexDecoderConfig config;
  jex_decoder_config_init(&config);
  config.track = options_.track;
  config.mode_flags = mode_flags_;
  if (options_.no_sound) config.flags |= JEX_DECODE_NO_SOUND;
  JexInput input{};
  input.user = &source;
  input.read = &ReadCallback;
  input.seek = &SeekCallback;
  return jex_decoder_open(&input, &config, &decoder);
}

void Session::StartScout() {
  // With one frame there is nothing to run ahead for, and with 0 the last index below would wrap
  // around.
  if (!options_.scout || info_.frame_count < 2) return;
  scout_source_ = OpenSource(path_, offset_);
  if (scout_source_ == nullptr) return;
  // Opening (a walk over the whole file) and decoding up to the last
  // frame, which leaves checkpoints all the way, both happen on the thread.
  // The options stay as they are until StopScout has joined it.
  scout_thread_ = std::thread([this, last = info_.frame_count - 1] {
    if (OpenDecoder(*scout_source_, scout_) != MOVIE_OK) return;
    // Set last, so whoever sees it true also sees a finished scout_. After a failure it stays
    // false, and StopScout closes what was opened.
    if (jex_decoder_seek(scout_, last) == MOVIE_OK) scout_ready_ = true;
  });
}

// The order matters: cancel makes the scout's next read fail so that a long seek ends early, the
// join makes scout_ ours to touch, and only after the decoder is closed may its Source go.
void Session::StopScout() {
  if (scout_source_ != nullptr) scout_source_->cancel = true;
  if (scout_thread_.joinable()) scout_thread_.join();
  if (scout_ != nullptr) jex_decoder_close(scout_);
  scout_ = nullptr;
  scout_source_.reset();
  scout_ready_ = false;
}

void Session::AdoptScout() {
  if (!scout_ready_) return;
  // Setting the flag was the thread's last act, so this hardly waits. The join is still needed:
  // assigning to a thread that is still joinable ends the program.
  scout_thread_.join();
  jex_decoder_close(decoder_);
  decoder_ = scout_;
  source_ = std::move(scout_source_);
  scout_ = nullptr;
  scout_ready_ = false;
}

void Session::Close() {
  StopScout();
  if (decoder_ != nullptr) jex_decoder_close(decoder_);
  decoder_ = nullptr;
  source_.reset();
  has_frame_ = false;
  info_ = JexMovieInfo{};
}

int32_t Session::Next() {
  if (decoder_ == nullptr) return MOVIE_NOT_PREPARED;
  for (;;) {
    JexFrame f{};
    f.struct_size = sizeof f;
    const int32_t result = jex_decoder_next_frame(decoder_, &f);
    // Returns before frame_ is touched, so the end of the movie or an error does not overwrite the
    // last frame.
    if (result != MOVIE_OK) return result;
    frame_ = f;
    has_frame_ = f.width != 0 && f.height != 0;
    if (has_frame_) return MOVIE_OK;
  }
}

int32_t Session::Seek(uint32_t index) {
  if (decoder_ == nullptr) return MOVIE_NOT_PREPARED;
  // With 100 frames, Seek(250) goes to frame 99 and reports MOVIE_END. A count of 0 gives no
  // bound, and the index goes to the decoder as it is.
  if (info_.frame_count != 0 && index >= info_.frame_count) {
    const int32_t result = Seek(info_.frame_count - 1);
    return result == MOVIE_OK ? MOVIE_END : result;
  }
  AdoptScout();
  const int32_t result = jex_decoder_seek(decoder_, index);
  if (result != MOVIE_OK) return result;
  // The decoder's seek only sets the position; Next fetches the frame, so that frame_ agrees with
  // it.
  return Next();
}

int32_t Session::SetTrack(uint32_t track, std::string &error) {
  if (decoder_ == nullptr) return MOVIE_NOT_PREPARED;
  // Read before has_frame_ is cleared below; it is where the new decoder picks up.
  const uint32_t at = has_frame_ ? frame_.index : 0;
  StopScout();  // it decodes the other track's sound
  jex_decoder_close(decoder_);
  decoder_ = nullptr;
  has_frame_ = false;
  options_.track = track;
  int32_t result = OpenDecoder(*source_, decoder_);
  if (result != MOVIE_OK) {
    error = MovieErrorText(result);
    return result;
  }
  result = Seek(at);
  if (result != MOVIE_OK && result != MOVIE_END && error.empty()) error = ErrorText(result);
  StartScout();
  return result;
}

bool Session::ConvertRgba(uint8_t *dest, size_t stride) const {
  return has_frame_ && jex_frame_convert(&frame_, JEX_PIXEL_RGBA8888, dest, stride) == MOVIE_OK;
}

uint32_t Session::period_us() const {
  return info_.frame_period_us != 0 ? info_.frame_period_us : kDefaultPeriodUs;
}

std::string Session::ErrorText(int32_t result) const {
  JexError e{};
  if (decoder_ == nullptr || jex_decoder_error(decoder_, &e) == 0 || e.text[0] == '\0') {
    return MovieErrorText(result);
  }
  // The search is bounded by the array, in case the text fills it without a terminator.
  std::string text(e.text, std::find(e.text, e.text + sizeof e.text, '\0'));
  // The engine's offset counts from the movie; adding offset_ names the byte in the user's file. A
  // negative offset means no place is known.
  if (e.file_offset >= 0) {
    text += " (at byte " + std::to_string(offset_ + static_cast<uint64_t>(e.file_offset)) + ")";
  }
  return text;
}

std::string Session::Geometry() const {
  if (!has_frame_) return "no picture yet";
  std::string g = std::to_string(frame_.width) + " x " + std::to_string(frame_.height) +
                  (frame_.bits_per_pixel == 16 ? ", 16-bit high colour" : ", 8-bit palette");
  if (mode_flags_ != 0) g += ", half-height (mode flags " + std::to_string(mode_flags_) + ")";
  if (half_height_) g += ", half-height, shown doubled";
  return g;
}

}  // namespace jex::play
