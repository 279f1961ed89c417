/*
 * Serves the engine's table of sound calls through DirectSound. Open obtains the device and builds
 * the one object that owns it; the table carries that object as its context, though only Create
 * reads it. Create makes a Ring and hands it out as an opaque MovieSoundBuffer, which the other
 * calls cast back, so they must be given a handle that Create returned and Release has not yet
 * freed. Calls that return a value check their pointers first, then answer 0 or a negative error
 * code.
 */
#include "win32/win32_sound.h"

#include <windows.h>
// After windows.h, which they need.
#include <dsound.h>
#include <mmreg.h>

#include <new>

namespace jex::win32 {

namespace {

constexpr int32_t kInvalidParam = static_cast<int32_t>(0x80070057u);  // E_INVALIDARG

// What an engine buffer is: a DirectSound buffer and the size it really got.
struct Ring {
  IDirectSoundBuffer *buffer = nullptr;
  uint32_t bytes = 0;
};

Ring *FromMovie(MovieSoundBuffer *buffer) { return reinterpret_cast<Ring *>(buffer); }

// Success codes other than S_OK, such as S_FALSE (1), also become 0, so the engine can test for
// nonzero.
int32_t Result(HRESULT hr) { return SUCCEEDED(hr) ? 0 : static_cast<int32_t>(hr); }

// A buffer whose memory was taken away (another program took the device
// exclusively) is given back its memory; its contents are lost.
HRESULT Restored(IDirectSoundBuffer *buffer, HRESULT hr) {
  if (hr == DSERR_BUFFERLOST) buffer->Restore();
  // The first result is returned even after a restore, so the caller still learns of the loss:
  // Lock tries again, Play reports it.
  return hr;
}

}  // namespace

// Takes over the caller's reference to device. The table is filled by position, so its order must
// follow MovieSound's members, and it holds this, so the object must stay at its address.
Win32Sound::Win32Sound(IDirectSound *device)
    : table_{this,
             &Win32Sound::Create,
             &Win32Sound::BufferBytes,
             &Win32Sound::Lock,
             &Win32Sound::Unlock,
             &Win32Sound::Play,
             &Win32Sound::Stop,
             &Win32Sound::Status,
             &Win32Sound::GetPosition,
             &Win32Sound::SetPosition,
             &Win32Sound::SetVolume,
             &Win32Sound::SetPan,
             &Win32Sound::Release},
      device_(device) {}

Win32Sound::~Win32Sound() { device_->Release(); }

std::unique_ptr<Win32Sound> Win32Sound::Open(void *window) {
  IDirectSound *device = nullptr;
  if (FAILED(DirectSoundCreate(nullptr, &device, nullptr)) || device == nullptr) return nullptr;
  HWND owner = window != nullptr ? static_cast<HWND>(window) : GetDesktopWindow();
  // DirectSound wants a cooperative level set before buffers are played.
  if (FAILED(device->SetCooperativeLevel(owner, DSSCL_EXCLUSIVE))) {
    device->Release();
    return nullptr;
  }
  // The constructor is private, out of make_unique's reach. If the allocation fails no destructor
  // will run, so the device is released by hand.
  std::unique_ptr<Win32Sound> sound(new (std::nothrow) Win32Sound(device));
  if (sound == nullptr) device->Release();
  return sound;
}

// Writes *buffer on success only; after an error the caller's pointer is unchanged.
int32_t Win32Sound::Create(void *context, const MovieWaveFormat *format, uint32_t bytes,
                           MovieSoundBuffer **buffer) {
  auto *self = static_cast<Win32Sound *>(context);
  if (format == nullptr || buffer == nullptr || bytes == 0 || bytes > kMaxBytes) {
    return kInvalidParam;
  }
  WAVEFORMATEX wave = {};
  wave.wFormatTag = format->format_tag;
  wave.nChannels = format->channels;
  wave.nSamplesPerSec = format->samples_per_sec;
  wave.nAvgBytesPerSec = format->avg_bytes_per_sec;
  wave.nBlockAlign = format->block_align;
  wave.wBitsPerSample = format->bits_per_sample;
  DSBUFFERDESC description = {};
  description.dwSize = sizeof description;
  // Keeps playing when another window has the focus; exact cursors.
  description.dwFlags =
      DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
  description.dwBufferBytes = bytes;
  description.lpwfxFormat = &wave;
  // Allocated before the DirectSound buffer, so running out of memory here leaves nothing to
  // release.
  auto *ring = new (std::nothrow) Ring;
  if (ring == nullptr) return static_cast<int32_t>(E_OUTOFMEMORY);
  const HRESULT hr = self->device_->CreateSoundBuffer(&description, &ring->buffer, nullptr);
  if (FAILED(hr)) {
    delete ring;
    return static_cast<int32_t>(hr);
  }
  DSBCAPS caps = {};
  caps.dwSize = sizeof caps;
  // This size bounds the later Lock and SetPosition calls; the requested size stands in if the
  // query fails.
  ring->bytes = SUCCEEDED(ring->buffer->GetCaps(&caps)) ? caps.dwBufferBytes : bytes;
  *buffer = reinterpret_cast<MovieSoundBuffer *>(ring);
  return 0;
}

int32_t Win32Sound::BufferBytes(void *, MovieSoundBuffer *buffer, uint32_t *bytes) {
  if (buffer == nullptr || bytes == nullptr) return kInvalidParam;
  *bytes = FromMovie(buffer)->bytes;
  return 0;
}

// With a ring of 1000 bytes, offset 900 and 300 bytes give parts of 100 and 200. Without a wrap
// the second part is null and 0. The outputs are written on success only.
int32_t Win32Sound::Lock(void *, MovieSoundBuffer *buffer, uint32_t offset, uint32_t bytes,
                         void **part1, uint32_t *bytes1, void **part2, uint32_t *bytes2) {
  if (buffer == nullptr || part1 == nullptr || bytes1 == nullptr || part2 == nullptr ||
      bytes2 == nullptr) {
    return kInvalidParam;
  }
  const Ring *ring = FromMovie(buffer);
  // The sum of offset and bytes is not checked, because running past the end is how a range wraps.
  if (offset >= ring->bytes || bytes > ring->bytes || bytes == 0) return kInvalidParam;
  DWORD size1 = 0, size2 = 0;
  void *p1 = nullptr, *p2 = nullptr;
  HRESULT hr = ring->buffer->Lock(offset, bytes, &p1, &size1, &p2, &size2, 0);
  // One retry only: a second loss falls through to the error return.
  if (Restored(ring->buffer, hr) == DSERR_BUFFERLOST) {
    hr = ring->buffer->Lock(offset, bytes, &p1, &size1, &p2, &size2, 0);
  }
  if (FAILED(hr)) return static_cast<int32_t>(hr);
  *part1 = p1;
  *bytes1 = size1;
  *part2 = size2 != 0 ? p2 : nullptr;
  *bytes2 = size2;
  return 0;
}

int32_t Win32Sound::Unlock(void *, MovieSoundBuffer *buffer, void *part1, uint32_t bytes1,
                           void *part2, uint32_t bytes2) {
  if (buffer == nullptr) return kInvalidParam;
  return Result(FromMovie(buffer)->buffer->Unlock(part1, bytes1, part2, bytes2));
}

// Starts from the current cursor, which SetPosition may have moved beforehand.
int32_t Win32Sound::Play(void *, MovieSoundBuffer *buffer, uint32_t looping) {
  if (buffer == nullptr) return kInvalidParam;
  IDirectSoundBuffer *b = FromMovie(buffer)->buffer;
  const DWORD flags = looping != 0 ? DSBPLAY_LOOPING : 0;
  return Result(Restored(b, b->Play(0, 0, flags)));
}

int32_t Win32Sound::Stop(void *, MovieSoundBuffer *buffer) {
  if (buffer == nullptr) return kInvalidParam;
  return Result(FromMovie(buffer)->buffer->Stop());
}

// Reduces DirectSound's status bits to the playing one; looping and lost flags are dropped.
int32_t Win32Sound::Status(void *, MovieSoundBuffer *buffer, uint32_t *status) {
  if (buffer == nullptr || status == nullptr) return kInvalidParam;
  DWORD raw = 0;
  const HRESULT hr = FromMovie(buffer)->buffer->GetStatus(&raw);
  if (FAILED(hr)) return static_cast<int32_t>(hr);
  *status = (raw & DSBSTATUS_PLAYING) != 0 ? MOVIE_SOUND_PLAYING : 0;
  return 0;
}

// Reports the play cursor; the write cursor, which runs ahead of it, is dropped.
int32_t Win32Sound::GetPosition(void *, MovieSoundBuffer *buffer, uint32_t *cursor) {
  if (buffer == nullptr || cursor == nullptr) return kInvalidParam;
  DWORD play = 0, write = 0;
  const HRESULT hr = FromMovie(buffer)->buffer->GetCurrentPosition(&play, &write);
  if (FAILED(hr)) return static_cast<int32_t>(hr);
  *cursor = play;
  return 0;
}

int32_t Win32Sound::SetPosition(void *, MovieSoundBuffer *buffer, uint32_t cursor) {
  if (buffer == nullptr) return kInvalidParam;
  const Ring *ring = FromMovie(buffer);
  if (cursor >= ring->bytes) return kInvalidParam;
  return Result(ring->buffer->SetCurrentPosition(cursor));
}

int32_t Win32Sound::SetVolume(void *, MovieSoundBuffer *buffer, int32_t volume) {
  if (buffer == nullptr) return kInvalidParam;
  // Clamped to -10000..0: 500 becomes 0 and -20000 becomes -10000.
  const LONG level = volume < DSBVOLUME_MIN   ? DSBVOLUME_MIN
                     : volume > DSBVOLUME_MAX ? DSBVOLUME_MAX
                                              : volume;
  return Result(FromMovie(buffer)->buffer->SetVolume(level));
}

int32_t Win32Sound::SetPan(void *, MovieSoundBuffer *buffer, int32_t pan) {
  if (buffer == nullptr) return kInvalidParam;
  const LONG level = pan < DSBPAN_LEFT ? DSBPAN_LEFT : pan > DSBPAN_RIGHT ? DSBPAN_RIGHT : pan;
  return Result(FromMovie(buffer)->buffer->SetPan(level));
}

void Win32Sound::Release(void *, MovieSoundBuffer *buffer) {
  if (buffer == nullptr) return;
  Ring *ring = FromMovie(buffer);
  // Must come before the delete, since the pointer is stored in the ring.
  ring->buffer->Release();
  delete ring;
}

}  // namespace jex::win32
