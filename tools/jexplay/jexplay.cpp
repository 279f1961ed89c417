// jexplay: plays JEX movies in a window, one file after the other, with
// pause, frame steps, seeking, volume, sound tracks and an information
// overlay. See options.cpp for the command line and the keys.
#include <SDL.h>
#include <jex/movie.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "overlay_font.h"
#include "sdl/sdl_sound.h"
#include "session.h"
#include "windows_shell.h"

#ifndef JEX_VERSION
#define JEX_VERSION "unknown"
#endif

namespace jex::play {
namespace {

// The host's clock: microseconds of the system's steady clock, standing
// still while playback is paused, so that nothing is late afterwards.
class PausableClock {
 public:
  PausableClock() {
    table_.context = this;
    table_.now_us = &Now;
    table_.wait = &Wait;
  }
  const MovieClock *table() const { return &table_; }
  void Pause() {
    if (!paused_) paused_at_ = Raw(), paused_ = true;
  }
  void Resume() {
    if (paused_) stopped_ += Raw() - paused_at_, paused_ = false;
  }

 private:
  static uint64_t Raw() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  static uint32_t Now(void *context) {
    auto *self = static_cast<PausableClock *>(context);
    const uint64_t raw = self->paused_ ? self->paused_at_ : Raw();
    return static_cast<uint32_t>(raw - self->stopped_);
  }
  static void Wait(void *, uint32_t at_most_us) {
    std::this_thread::sleep_for(std::chrono::microseconds(at_most_us));
  }

  MovieClock table_;
  bool paused_ = false;
  uint64_t paused_at_ = 0, stopped_ = 0;
};

constexpr uint32_t kDefaultPeriodUs = 66667;  // for a movie without a timer record
constexpr int kGlyphScale = 2;

std::string Clock(uint64_t us) {
  const uint64_t tenths = us / 100000;
  const uint64_t seconds = tenths / 10;
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60),
                  static_cast<unsigned long long>(tenths % 10));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu",
                  static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60),
                  static_cast<unsigned long long>(tenths % 10));
  }
  return text;
}

std::string BaseName(const std::string &path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Player {
 public:
  explicit Player(PlayOptions options) : options_(std::move(options)) {}
  ~Player();
  int Run();

 private:
  enum class After { kNext, kQuit };

  bool OpenWindow();
  // Plays files_[index_]; false when it could not be played.
  bool PlayFile(After &after);
  // Handles one event; kNext or kQuit when the file ends.
  bool HandleEvent(const SDL_Event &event, bool &leave, After &after);
  void HandleKey(SDL_Keycode key, bool &leave, After &after);
  void SeekTo(int64_t frame);
  void SeekBy(int64_t us);
  void SetPaused(bool paused);
  void SetFullscreen(bool on);
  void ApplyVolume();
  void FitWindow();
  void Render();
  void DrawText(int x, int y, const std::string &text);
  uint32_t Period() const {
    const uint32_t p = session_.summary().period_us;
    return p != 0 ? p : kDefaultPeriodUs;
  }
  void Fail(const std::string &what) {
    std::fprintf(stderr, "jexplay: %s: %s\n", files_[index_].c_str(), what.c_str());
    shell::ShowError(files_[index_] + ": " + what);
    failed_ = true;
  }

  PlayOptions options_;
  std::vector<std::string> files_;
  size_t index_ = 0;
  bool failed_ = false;
  PausableClock clock_;
  std::unique_ptr<sdl::SdlSound> sound_;
  Session session_;
  SDL_Window *window_ = nullptr;
  SDL_Renderer *renderer_ = nullptr;
  SDL_Texture *texture_ = nullptr;
  uint32_t texture_w_ = 0, texture_h_ = 0;
  std::vector<uint32_t> argb_;
  bool paused_ = false;
  bool overlay_ = false;
  bool fullscreen_ = false;
  bool muted_ = false;
  int volume_ = 100;
  bool error_held_ = false;               // the movie failed; its last picture stays
  uint32_t fitted_w_ = 0, fitted_h_ = 0;  // picture size the window was fitted to
  SDL_Rect windowed_{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480};
};

Player::~Player() {
  session_.Close();
  sound_.reset();
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  SDL_Quit();
}

bool Player::OpenWindow() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "jexplay: cannot start SDL: %s\n", SDL_GetError());
    return false;
  }
  window_ = SDL_CreateWindow("jexplay", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                 (options_.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
  if (window_ == nullptr) {
    std::fprintf(stderr, "jexplay: cannot open a window: %s\n", SDL_GetError());
    return false;
  }
  fullscreen_ = options_.fullscreen;
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ == nullptr) {
    std::fprintf(stderr, "jexplay: cannot draw in the window: %s\n", SDL_GetError());
    return false;
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  return true;
}

void Player::ApplyVolume() { session_.SetVolume(muted_ ? -10000 : VolumeLevel(volume_)); }

// The largest whole-number scale of the picture that fits the desktop.
void Player::FitWindow() {
  const Picture &p = session_.picture();
  if (p.width == 0 || (p.width == fitted_w_ && p.height == fitted_h_)) return;
  fitted_w_ = p.width;
  fitted_h_ = p.height;
  if (fullscreen_) return;
  SDL_Rect usable{0, 0, 640, 480};
  const int display = std::max(0, SDL_GetWindowDisplayIndex(window_));
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0) SDL_GetDisplayBounds(display, &usable);
  int top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right);
  const int room_w = usable.w - left - right, room_h = usable.h - top - bottom;
  const int scale = std::max(
      1, std::min(room_w / static_cast<int>(p.width), room_h / static_cast<int>(p.height)));
  SDL_SetWindowSize(window_, static_cast<int>(p.width) * scale, static_cast<int>(p.height) * scale);
  SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                        SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

void Player::DrawText(int x, int y, const std::string &text) {
  for (const char c : text) {
    const uint8_t *rows = Glyph(c);
    for (int r = 0; r < kGlyphHeight; ++r) {
      for (int col = 0; col < kGlyphWidth; ++col) {
        if ((rows[r] >> (kGlyphWidth - 1 - col)) & 1) {
          const SDL_Rect dot{x + col * kGlyphScale, y + r * kGlyphScale, kGlyphScale, kGlyphScale};
          SDL_RenderFillRect(renderer_, &dot);
        }
      }
    }
    x += (kGlyphWidth + 1) * kGlyphScale;
  }
}

void Player::Render() {
  const Picture &p = session_.picture();
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  int out_w = 0, out_h = 0;
  SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  if (p.width != 0 && p.height != 0) {
    if (texture_ == nullptr || texture_w_ != p.width || texture_h_ != p.height) {
      if (texture_ != nullptr) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   static_cast<int>(p.width), static_cast<int>(p.height));
      texture_w_ = p.width;
      texture_h_ = p.height;
      if (texture_ != nullptr) {
        SDL_SetTextureScaleMode(texture_,
                                options_.smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
      }
    }
    if (texture_ != nullptr) {
      p.ToArgb(argb_);
      SDL_UpdateTexture(texture_, nullptr, argb_.data(), static_cast<int>(p.width * 4));
      // Scaled with its aspect kept, centred.
      const double scale =
          std::min(static_cast<double>(out_w) / p.width, static_cast<double>(out_h) / p.height);
      const int w = static_cast<int>(p.width * scale), h = static_cast<int>(p.height * scale);
      const SDL_Rect dst{(out_w - w) / 2, (out_h - h) / 2, w, h};
      SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    }
  }
  if (overlay_) {
    const scan::MovieSummary &s = session_.summary();
    uint32_t played = 0, dropped = 0;
    session_.Stats(&played, &dropped);
    int32_t lead = 0;
    char sound[48] = "sound -";
    if (session_.SoundLead(&lead) != 0) {
      std::snprintf(sound, sizeof sound, "sound %+d ms", static_cast<int>(lead / 1000));
    }
    const std::vector<std::string> lines = {
        "frame " + std::to_string(session_.frame()) + " / " + std::to_string(s.frames),
        // Frame 1 starts at 0.
        "time " + Clock(uint64_t{session_.frame() > 0 ? session_.frame() - 1 : 0} * Period()) +
            " / " + Clock(uint64_t{s.frames} * Period()),
        "dropped " + std::to_string(dropped),
        sound,
        session_.Geometry(),
        "track " + std::to_string(session_.track()) + "  volume " +
            (muted_ ? std::string("muted") : std::to_string(volume_) + "%") +
            (options_.loop ? "  loop" : "") + (paused_ ? "  paused" : ""),
    };
    const int line_h = (kGlyphHeight + 3) * kGlyphScale;
    size_t longest = 0;
    for (const auto &l : lines) longest = std::max(longest, l.size());
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 160);
    const SDL_Rect back{4, 4, static_cast<int>(longest) * (kGlyphWidth + 1) * kGlyphScale + 12,
                        static_cast<int>(lines.size()) * line_h + 8};
    SDL_RenderFillRect(renderer_, &back);
    SDL_SetRenderDrawColor(renderer_, 255, 255, 255, 255);
    for (size_t i = 0; i < lines.size(); ++i) {
      DrawText(10, 10 + static_cast<int>(i) * line_h, lines[i]);
    }
  }
  SDL_RenderPresent(renderer_);
}

void Player::SetPaused(bool paused) {
  if (paused == paused_) return;
  if (paused) {
    session_.Hold();  // the sound stops
    clock_.Pause();
  } else {
    clock_.Resume();
  }
  paused_ = paused;
}

// Full screen on the window's display. The window is also made borderless
// and as large as the display itself, so that it covers the screen where no
// window manager carries out the full-screen request.
void Player::SetFullscreen(bool on) {
  if (on == fullscreen_) return;
  fullscreen_ = on;
  if (on) {
    SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
    SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &bounds) == 0) {
      SDL_SetWindowBordered(window_, SDL_FALSE);
      SDL_SetWindowPosition(window_, bounds.x, bounds.y);
      SDL_SetWindowSize(window_, bounds.w, bounds.h);
    }
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else {
    SDL_SetWindowFullscreen(window_, 0);
    SDL_SetWindowBordered(window_, SDL_TRUE);
    SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
  }
}

void Player::SeekTo(int64_t frame) {
  const uint32_t count = session_.summary().frames;
  if (count != 0 && frame > static_cast<int64_t>(count)) frame = count;
  if (frame < 1) frame = 1;
  const int32_t result = session_.Seek(static_cast<uint32_t>(frame));
  if (result != MOVIE_OK && result != MOVIE_END) {
    Fail(MovieErrorText(result));
    error_held_ = true;
  }
}

void Player::SeekBy(int64_t us) {
  SeekTo(static_cast<int64_t>(session_.frame()) + us / static_cast<int64_t>(Period()));
}

void Player::HandleKey(SDL_Keycode key, bool &leave, After &after) {
  switch (key) {
    case SDLK_SPACE:
    case SDLK_p:
      SetPaused(!paused_);
      break;
    case SDLK_PERIOD:
      SetPaused(true);
      SeekTo(static_cast<int64_t>(session_.frame()) + 1);
      break;
    case SDLK_COMMA:
      SetPaused(true);
      SeekTo(static_cast<int64_t>(session_.frame()) - 1);
      break;
    case SDLK_LEFT:
      SeekBy(-5000000);
      break;
    case SDLK_RIGHT:
      SeekBy(5000000);
      break;
    case SDLK_DOWN:
      SeekBy(-60000000);
      break;
    case SDLK_UP:
      SeekBy(60000000);
      break;
    case SDLK_HOME:
      SeekTo(1);
      break;
    case SDLK_9:
      volume_ = std::max(0, volume_ - 10);
      ApplyVolume();
      break;
    case SDLK_0:
      volume_ = std::min(100, volume_ + 10);
      ApplyVolume();
      break;
    case SDLK_m:
      muted_ = !muted_;
      ApplyVolume();
      break;
    case SDLK_t: {
      // The next track that holds sound.
      const uint32_t tracks = session_.tracks();
      if (tracks == 0) break;
      uint32_t next = session_.track();
      do {
        next = (next + 1) % 32;
      } while ((tracks & (1u << next)) == 0);
      if (next != session_.track()) {
        const int32_t result = session_.SetTrack(next);
        if (result != MOVIE_OK && result != MOVIE_END) {
          Fail(MovieErrorText(result));
          error_held_ = true;
        }
      }
      break;
    }
    case SDLK_l:
      options_.loop = !options_.loop;
      break;
    case SDLK_i:
      overlay_ = !overlay_;
      break;
    case SDLK_f:
      SetFullscreen(!fullscreen_);
      break;
    case SDLK_n:
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      leave = true;
      after = After::kNext;
      break;
    case SDLK_q:
    case SDLK_ESCAPE:
      leave = true;
      after = After::kQuit;
      break;
    default:
      return;
  }
}

bool Player::HandleEvent(const SDL_Event &event, bool &leave, After &after) {
  switch (event.type) {
    case SDL_QUIT:
      leave = true;
      after = After::kQuit;
      return true;
    case SDL_KEYDOWN:
      HandleKey(event.key.keysym.sym, leave, after);
      return true;
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button == SDL_BUTTON_LEFT && event.button.clicks == 2) {
        HandleKey(SDLK_f, leave, after);
      }
      return true;
    case SDL_DROPFILE:
      if (event.drop.file != nullptr) {
        files_.insert(files_.begin() + static_cast<std::ptrdiff_t>(index_) + 1, event.drop.file);
        SDL_free(event.drop.file);
      }
      return false;
    case SDL_WINDOWEVENT:
      return true;  // exposed, resized: drawn again
    default:
      return false;
  }
}

bool Player::PlayFile(After &after) {
  SessionOptions so;
  so.track = options_.track;
  so.mode_flags = options_.mode_flags;
  so.sound = sound_ != nullptr ? sound_->table() : nullptr;
  so.clock = clock_.table();
  std::string error;
  if (session_.Open(files_[index_], so, error) != MOVIE_OK) {
    Fail(error);
    return false;
  }
  const std::string title = BaseName(files_[index_]) + " \xE2\x80\x94 jexplay";
  SDL_SetWindowTitle(window_, title.c_str());
  paused_ = false;
  clock_.Resume();
  error_held_ = false;
  fitted_w_ = fitted_h_ = 0;
  int32_t result = session_.Start();
  if (result == MOVIE_OK && options_.start_us > 0) {
    SeekTo(static_cast<int64_t>(options_.start_us / Period()) + 1);
  }
  if (result != MOVIE_OK) {
    Fail(MovieErrorText(result));
    return false;
  }
  bool played = true;
  for (;;) {
    bool leave = false, redraw = false;
    SDL_Event event;
    // Held: rest in the event queue; playing: take what waits, then step.
    const bool idle = paused_ || error_held_;
    if (idle ? SDL_WaitEventTimeout(&event, 100) != 0 : SDL_PollEvent(&event) != 0) {
      do {
        redraw = HandleEvent(event, leave, after) || redraw;
      } while (!leave && SDL_PollEvent(&event) != 0);
    }
    if (leave) break;
    if (!paused_ && !error_held_) {
      result = session_.Step();
      if (result == MOVIE_END) {
        if (!options_.loop) {
          after = After::kNext;
          break;
        }
        result = session_.Start();
      }
      if (result != MOVIE_OK) {
        Fail(MovieErrorText(result));
        played = false;
        after = After::kNext;
        break;
      }
    }
    if (session_.TakeDirty()) {
      FitWindow();
      redraw = true;
    }
    if (redraw || (overlay_ && !paused_)) Render();
  }
  // Closing waits for the current frame's deadline: the clock must run.
  clock_.Resume();
  session_.Close();
  return played;
}

int Player::Run() {
  files_ = options_.files;
  volume_ = options_.volume;
  muted_ = options_.mute;
  if (!OpenWindow()) {
    shell::ShowError(std::string("cannot open a window: ") + SDL_GetError());
    return 1;
  }
  sound_ = sdl::SdlSound::Open();  // none: the movies play silently
  ApplyVolume();
  for (index_ = 0; index_ < files_.size(); ++index_) {
    After after = After::kNext;
    PlayFile(after);
    if (after == After::kQuit) break;
  }
  return failed_ ? 1 : 0;
}

}  // namespace
}  // namespace jex::play

int main(int argc, char *argv[]) {
  using namespace jex::play;
  shell::AttachParentConsole();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 0;
  if (shell::Prepare(args, status)) return status;
  PlayOptions options;
  std::string error;
  if (!ParseOptions(args, options, error)) {
    std::fprintf(stderr, "jexplay: %s\n%s%s", error.c_str(), kUsage, shell::kUsage);
    shell::ShowError(error + "\n\n" + kUsage + shell::kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    std::fputs(shell::kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("jexplay %s\n", JEX_VERSION);
    return 0;
  }
  Player player(options);
  return player.Run();
}
