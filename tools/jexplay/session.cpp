#include "session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/file_names.h"
#include "movie_locator.h"

namespace jex::play {
namespace {

uint8_t Widen6(uint8_t v) {
  v &= 63;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}
uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }

}  // namespace

void Picture::ToArgb(std::vector<uint32_t> &out) const {
  const size_t n = size_t{width} * height;
  out.resize(n);
  if (high_colour) {
    for (size_t i = 0; i < n && 2 * i + 1 < bytes.size(); ++i) {
      const uint32_t c = bytes[2 * i] | (bytes[2 * i + 1] << 8);
      out[i] =
          0xFF000000u | Widen5((c >> 10) & 31) << 16 | Widen5((c >> 5) & 31) << 8 | Widen5(c & 31);
    }
    return;
  }
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i) {
    colours[i] = 0xFF000000u | uint32_t{Widen6(palette[3 * i])} << 16 |
                 uint32_t{Widen6(palette[3 * i + 1])} << 8 | Widen6(palette[3 * i + 2]);
  }
  for (size_t i = 0; i < n && i < bytes.size(); ++i) out[i] = colours[bytes[i]];
}

Session::Session() {
  display_table_.context = this;
  display_table_.create_surface = &CreateSurface;
  display_table_.lock_surface = &LockSurface;
  display_table_.unlock_surface = &UnlockSurface;
  display_table_.release_surface = &ReleaseSurface;
}

int32_t Session::CreateSurface(void *context, uint32_t width, uint32_t height, uint32_t bits,
                               MovieSurface **surface) {
  const MovieDisplay *d = static_cast<Session *>(context)->display_.table();
  return d->create_surface(d->context, width, height, bits, surface);
}

int32_t Session::LockSurface(void *context, MovieSurface *surface, uint8_t **pixels) {
  const MovieDisplay *d = static_cast<Session *>(context)->display_.table();
  return d->lock_surface(d->context, surface, pixels);
}

void Session::UnlockSurface(void *context, MovieSurface *surface) {
  const MovieDisplay *d = static_cast<Session *>(context)->display_.table();
  d->unlock_surface(d->context, surface);
}

void Session::ReleaseSurface(void *context, MovieSurface *surface) {
  auto *self = static_cast<Session *>(context);
  if (surface == self->pending_) self->Materialise();
  const MovieDisplay *d = self->display_.table();
  d->release_surface(d->context, surface);
}

void Session::Materialise() {
  MovieSurface *surface = pending_;
  pending_ = nullptr;
  if (surface == nullptr) return;
  const memory::MemorySurface *m = memory::AsMemorySurface(surface);
  if (m->pixels.size() == picture_.bytes.size()) {
    std::memcpy(picture_.bytes.data(), m->pixels.data(), picture_.bytes.size());
  }
}

Session::~Session() {
  Close();
  jex_movie_destroy(movie_);
}

void *Session::AllocCallback(void *, size_t size) { return std::malloc(size); }
void Session::FreeCallback(void *, void *block) { std::free(block); }

int32_t Session::ReadCallback(void *user, void *dest, uint32_t count) {
  std::FILE *file = static_cast<Session *>(user)->file_;
  if (file == nullptr) return -1;
  const size_t got = std::fread(dest, 1, count, file);
  return got == 0 && std::ferror(file) ? -1 : static_cast<int32_t>(got);
}

void Session::PaletteCallback(void *user, const uint8_t *table, uint32_t start, uint32_t count) {
  auto *s = static_cast<Session *>(user);
  if (start > 256) return;
  if (count > 256 - start) count = 256 - start;
  std::memcpy(s->picture_.palette + 3 * start, table + 3 * start, 3 * count);
  if (count != 0) s->dirty_ = true;
}

int32_t Session::ShowCallback(void *user, MovieSurface *surface, uint32_t row_width,
                              uint32_t buffer_rows, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                              uint32_t, uint32_t) {
  auto *s = static_cast<Session *>(user);
  if (surface == nullptr) return 0;
  const memory::MemorySurface *m = memory::AsMemorySurface(surface);
  const uint32_t depth = m->bits == 16 ? 2 : 1;
  if (row_width != m->width * depth || buffer_rows != m->height ||
      m->pixels.size() < size_t{row_width} * buffer_rows) {
    return 0;
  }
  Picture &p = s->picture_;
  if (p.width != m->width || p.height != m->height || p.high_colour != (depth == 2)) {
    // New buffers: the picture starts black.
    p.width = m->width;
    p.height = m->height;
    p.high_colour = depth == 2;
    p.bytes.assign(size_t{row_width} * buffer_rows, 0);
    s->pending_ = nullptr;
  }
  s->dirty_ = true;
  if (s->lazy_ && x == 0 && y == 0 && w >= row_width && h >= buffer_rows) {
    s->pending_ = surface;
    return 0;
  }
  s->Materialise();
  // Only the update rectangle is new; it is clipped to the buffer.
  if (x >= row_width || y >= buffer_rows) return 0;
  if (w > row_width - x) w = row_width - x;
  if (h > buffer_rows - y) h = buffer_rows - y;
  for (uint32_t row = y; row < y + h; ++row) {
    const size_t at = size_t{row} * row_width + x;
    std::memcpy(&p.bytes[at], &m->pixels[at], w);
  }
  s->dirty_ = true;
  return 0;
}

int32_t Session::Open(const std::string &path, const SessionOptions &options, std::string &error) {
  Close();
  options_ = options;
  file_ = files::Open(path, "rb");  // UTF-8 names on every system
  if (file_ == nullptr) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return MOVIE_IO_ERROR;
  }
  // Chunks are read one by one: a large buffer saves calls to the system.
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  // A movie, or a player executable with its movie appended.
  const int64_t at = player::FindMovieInFile(file_);
  if (at < 0) {
    const int32_t result = at == player::kLocateReadError ? MOVIE_IO_ERROR : MOVIE_INVALID_FILE;
    error = MovieErrorText(result);
    Close();
    return result;
  }
  offset_ = static_cast<long>(at);
  std::fseek(file_, offset_, SEEK_SET);
  summary_ = scan::ScanMovie(file_);
  tracks_ = summary_.sound_tracks;
  if (!summary_.header_ok) {
    error = MovieErrorText(MOVIE_INVALID_FILE);
    Close();
    return MOVIE_INVALID_FILE;
  }
  return MOVIE_OK;
}

void Session::UseDevices(const MovieSound *sound, const MovieClock *clock) {
  JexMovieHost host{};
  host.struct_size = sizeof host;
  host.user = this;
  host.alloc = &AllocCallback;
  host.release = &FreeCallback;
  host.read = &ReadCallback;
  host.show_frame = &ShowCallback;
  host.show_changed_frame = &ShowCallback;
  host.palette = &PaletteCallback;
  host.display = &display_table_;
  host.sound = sound;
  host.clock = clock;
  if (movie_ == nullptr) {
    movie_ = jex_movie_create(&host);
  } else {
    jex_movie_set_host(movie_, &host);
  }
}

void Session::UseHostDevices() {
  UseDevices(options_.sound, options_.clock);
  jex_movie_switch_sound(movie_, options_.sound);
}

void Session::UseVirtualDevices() {
  UseDevices(silent_.table(), virtual_clock_.table());
  jex_movie_switch_sound(movie_, silent_.table());
}

int32_t Session::Restart() {
  jex_movie_close(movie_);
  prepared_ = false;
  frame_ = 0;
  picture_ = Picture{};
  pending_ = nullptr;
  if (movie_ == nullptr) return MOVIE_IO_ERROR;
  jex_movie_set_mode_flags(movie_, options_.mode_flags);
  // A high-colour screen larger than any movie: every movie accepts it.
  jex_movie_set_screen(movie_, 1u << 30, 1u << 30, 0, 0, nullptr, 0, 0, 1);
  jex_movie_set_volume(movie_, volume_);
  if (std::fseek(file_, offset_, SEEK_SET) != 0) return MOVIE_IO_ERROR;
  const int32_t result = jex_movie_prepare(movie_, 0, 0, options_.track);
  prepared_ = result == MOVIE_OK;
  return result;
}

int32_t Session::Start() {
  if (file_ == nullptr) return MOVIE_NOT_PREPARED;
  UseDevices(options_.sound, options_.clock);
  return Restart();
}

void Session::SetVolume(int32_t volume) {
  volume_ = volume;
  if (movie_ != nullptr) jex_movie_set_volume(movie_, volume);
}

void Session::Stats(uint32_t *played, uint32_t *dropped) const {
  if (played != nullptr) *played = 0;
  if (dropped != nullptr) *dropped = 0;
  jex_movie_stats(movie_, played, dropped);
}

int32_t Session::SoundLead(int32_t *lead_us) const { return jex_movie_sound_lead(movie_, lead_us); }

int32_t Session::Step() {
  if (!prepared_) return MOVIE_NOT_PREPARED;
  const int32_t result = jex_movie_step(movie_);
  if (result == MOVIE_OK) ++frame_;
  if (result != MOVIE_OK && result != MOVIE_END) prepared_ = false;
  return result;
}

int32_t Session::FastForward(uint32_t frame) {
  int32_t result = MOVIE_OK;
  lazy_ = true;
  while (frame_ < frame) {
    result = jex_movie_step(movie_);
    // The silent device records what it is given; nothing needs it.
    silent_.TakeSoundtrack();
    if (result != MOVIE_OK) break;
    ++frame_;
  }
  Materialise();
  lazy_ = false;
  if (result != MOVIE_OK && result != MOVIE_END) prepared_ = false;
  return result;
}

int32_t Session::Seek(uint32_t frame) {
  if (file_ == nullptr) return MOVIE_NOT_PREPARED;
  if (frame == 0) frame = 1;
  UseVirtualDevices();
  int32_t result = MOVIE_OK;
  // The format has no index: a frame behind is reached from the start.
  if (!prepared_ || frame <= frame_) result = Restart();
  if (result == MOVIE_OK) result = FastForward(frame);
  // The ring moves over stopped; the next step starts it at its picture.
  UseHostDevices();
  dirty_ = true;
  return result;
}

int32_t Session::SetTrack(uint32_t track) {
  options_.track = track;
  const uint32_t at = frame_;
  prepared_ = false;  // the track is chosen when the movie is prepared
  return Seek(at);
}

void Session::Hold() {
  if (prepared_) jex_movie_hold(movie_);
}

bool Session::TakeDirty() {
  const bool dirty = dirty_;
  dirty_ = false;
  return dirty;
}

std::string Session::Geometry() const {
  if (picture_.width == 0) return "no picture yet";
  return std::to_string(picture_.width) + " x " + std::to_string(picture_.height) +
         (picture_.high_colour ? ", 16-bit high colour" : ", 8-bit palette");
}

void Session::Close() {
  if (movie_ != nullptr && (prepared_ || file_ != nullptr)) {
    jex_movie_close(movie_);
    UseDevices(nullptr, nullptr);
  }
  prepared_ = false;
  pending_ = nullptr;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  frame_ = 0;
  picture_ = Picture{};
}

}  // namespace jex::play
