// jexplay: plays JEX movies in a window, one file after the other, with
// pause, frame steps, seeking, volume, sound tracks, an on-screen display
// with a seek bar, and an information overlay. See options.cpp for the
// command line and the keys.
//
// The player owns the clock: the sound the device has played, or the
// system's clock while no sound plays, and shows each decoded frame when
// the clock reaches its time.
//
// For tests, JEXPLAY_TEST_CONTROL may name a FIFO from which lines
// "drop PATH" are read and handled as files dropped on the window (not on
// Windows).
#include <SDL.h>
#include <SDL_syswm.h>
#include <jex/decoder.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#ifdef JEX_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "audio_out.h"
#include "files/file_names.h"
#include "options.h"
#include "overlay_font.h"
#include "probe.h"
#include "session.h"
#include "settings.h"
#include "snapshot.h"
#include "windows_shell.h"

#ifndef JEX_VERSION
#define JEX_VERSION "unknown"
#endif

namespace jex::play {
namespace {

constexpr uint32_t kOsdShowMs = 1500;  // the display stays this long
constexpr uint32_t kOsdFadeMs = 500;   // then fades out over this
constexpr uint32_t kPointerIdleMs = 1000;
constexpr int kLateFrames = 2;        // periods late before a frame is not drawn
constexpr int kMaxDroppedInARow = 4;  // then one is drawn however late

std::string Clock(uint64_t us) {
  // Parts of a second are cut off, not rounded. 65 seconds give "1:05" and 3725 give "1:02:05";
  // hours appear from 3600 seconds on.
  const uint64_t seconds = us / 1000000;
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return text;
}

std::string BaseName(const std::string &path) {
  // Takes both kinds of slash on each platform; a path that ends in one gives an empty name.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AbsolutePath(const std::string &path) {
  std::error_code ec;
  // The result is the key for the remembered position, so one movie reached by different relative
  // paths shares an entry. The clean-up works on the text of the path and does not follow links;
  // on an error the path is used as given.
  const auto absolute = std::filesystem::absolute(files::PathOf(path), ec);
  return ec ? path : files::Utf8Of(absolute.lexically_normal());
}

// Microseconds of the system's steady clock.
int64_t WallUs() {
  // The counter's frequency is fixed while the system runs, so the factor is worked out once.
  static const double kToUs = 1e6 / static_cast<double>(SDL_GetPerformanceFrequency());
  return static_cast<int64_t>(static_cast<double>(SDL_GetPerformanceCounter()) * kToUs);
}

// The movie's time: the sound played since the last anchor while sound
// plays, the system's clock otherwise; it never goes back and stands
// still while paused.
class PlayClock {
 public:
  explicit PlayClock(const AudioOut &audio) : audio_(audio) {}
  // Makes pts the present moment for both time sources. The caller must have flushed the sound
  // first, since the sound's time is anchor_ plus what was played since the flush. It works while
  // paused too, because held_ is set as well.
  void Reset(int64_t pts) {
    anchor_ = wall_base_ = last_ = held_ = pts;
    wall_at_ = WallUs();
  }
  void Pause() {
    // Now is read before paused_ is set; afterwards it would just return the old held_.
    if (!paused_) held_ = Now(), paused_ = true;
  }
  void Resume() {
    if (!paused_) return;
    paused_ = false;
    // Only the system clock needs a new base, or the length of the pause would be added to the
    // movie's time. The sound needs none, as the audio device was paused along with this clock.
    wall_base_ = held_;
    wall_at_ = WallUs();
  }
  int64_t Now() {
    if (paused_) return held_;
    int64_t t;
    if (audio_.active() && audio_.Playing()) {
      t = anchor_ + audio_.PlayedUs();
      // While the sound leads, the system clock's base is moved along with it. When the queue runs
      // empty, time goes on from the same point without a jump.
      wall_base_ = t;
      wall_at_ = WallUs();
    } else {
      t = wall_base_ + (WallUs() - wall_at_);
    }
    // Changing between the two sources can give a slightly smaller value: after 5000000, a reading
    // of 4990000 still returns 5000000. Time goes back through Reset alone.
    last_ = std::max(last_, t);
    return last_;
  }
  // Where the sound stands, for the information overlay.
  int64_t SoundUs() const { return anchor_ + audio_.PlayedUs(); }

 private:
  const AudioOut &audio_;
  bool paused_ = false;
  int64_t anchor_ = 0, wall_base_ = 0, wall_at_ = 0, last_ = 0, held_ = 0;
};

// Run walks the file list, PlayFile opens one movie and repeats Pass until request_ is set, and
// Pass handles events and calls Advance. Keys and errors that end a movie just set request_; the
// session is closed and its position remembered in one place, after PlayFile's loop.
class Player {
 public:
  explicit Player(PlayOptions options) : options_(std::move(options)) {}
  ~Player();
  int Run();

 private:
  enum class Request { kNone, kNext, kPrevious, kQuit };

  bool OpenWindow();
  void PlayFile();
  void WaitAtEnd();
  // One pass of the loop: events, then the movie's next step.
  void Pass();
  void Advance();
  void HandleEvent(const SDL_Event &event);
  void HandleKey(const SDL_KeyboardEvent &key);
  void HandleDrop(const std::string &path);
  void PollControl();
  void ShowCurrent();
  void SeekToFrame(int64_t index);
  void SeekBy(int64_t us);
  void SeekToBar(int x);
  void SetPaused(bool paused);
  void SetFullscreen(bool on);
  bool HasWindowManager();
  void ChangeVolume(int step);
  void NextTrack();
  void SaveSnapshot();
  void FitWindow();
  void Render();
  void DrawText(int x, int y, int scale, const std::string &text);
  int TextWidth(const std::string &text, int scale) const;
  void Osd(const std::string &text);
  // 1 while fully shown, falling to 0 as it fades.
  double Visibility(uint32_t since) const;
  SDL_Rect BarArea() const;
  // A point of the window in the renderer's pixels (they differ on
  // high-density screens).
  SDL_Point ToOutput(int x, int y) const;
  int OverlayScale() const;
  void Fail(const std::string &what);
  // The shown frame's place in the movie: its number times the period, as
  // the movie's length is counted.
  int64_t Elapsed() const {
    // Widened before the product, as 32 bits would overflow at frame 64362 with a period of 66732
    // us.
    return has_picture_ ? int64_t{shown_index_} * session_.period_us() : 0;
  }

  PlayOptions options_;
  Settings settings_;
  std::string settings_path_;
  std::vector<std::string> files_;
  size_t index_ = 0;
  bool first_file_ = true;
  Request request_ = Request::kNone;
  bool failed_ = false;

  Session session_;
  AudioOut audio_;
  // Keeps a reference to audio_, which is declared above it and so exists first.
  PlayClock clock_{audio_};
  bool pending_ = false;  // the session's frame is decoded, not yet shown
  bool ended_ = false;    // the decoder has given its last frame
  // Set when decoding or a seek failed. Pass then stops advancing but still handles events, so the
  // user can seek elsewhere; a seek that works clears it.
  bool error_held_ = false;
  int dropped_in_row_ = 0;
  uint32_t dropped_ = 0;

  SDL_Window *window_ = nullptr;
  SDL_Renderer *renderer_ = nullptr;
  SDL_Texture *texture_ = nullptr;
  uint32_t texture_w_ = 0, texture_h_ = 0;
  // Kept after the upload to the texture, because snapshots are written from it.
  std::vector<uint8_t> shown_;  // RGBA of the picture shown
  // Two heights: shown_rows_ is what the pixels hold, and shown_display_rows_ is the height they
  // are drawn at, so the texture may be stretched.
  uint32_t shown_w_ = 0, shown_rows_ = 0, shown_display_rows_ = 0;
  uint32_t shown_index_ = 0;
  int64_t shown_pts_ = 0;
  bool has_picture_ = false;
  bool fitted_ = false;
  bool redraw_ = true;
  bool display_drawn_ = false;  // the last picture drawn holds the message or the bar

  bool paused_ = false;
  bool overlay_ = false;
  bool fullscreen_ = false;
  bool wm_fullscreen_ = false;  // the window manager's full screen is in use
  // The place and size that leaving the borderless full screen restores.
  SDL_Rect windowed_{0, 0, 640, 480};
  bool muted_ = false;
  int volume_ = 100;

  std::string osd_text_;
  uint32_t osd_at_ = 0;
  uint32_t motion_at_ = 0;
  bool bar_wanted_ = false;
  bool pointer_hidden_ = false;
  bool dragging_ = false;
  int control_fd_ = -1;
  std::string control_text_;
};

Player::~Player() {
  session_.Close();
#ifndef _WIN32
  if (control_fd_ >= 0) close(control_fd_);
#endif
  // The texture belongs to the renderer and the renderer to the window, so they go in that order.
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  SDL_Quit();
}

// Needs a current file, since it names files_[index_]. failed_ is not cleared again: one bad movie
// makes the whole run end with status 1 even if the others play.
void Player::Fail(const std::string &what) {
  std::fprintf(stderr, "jexplay: %s: %s\n", files_[index_].c_str(), what.c_str());
  Osd(BaseName(files_[index_]) + ": " + what);
  shell::ShowError(files_[index_] + ": " + what);
  failed_ = true;
}

bool Player::OpenWindow() {
  window_ = SDL_CreateWindow("jexplay", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_ == nullptr) {
    std::fprintf(stderr, "jexplay: cannot open a window: %s\n", SDL_GetError());
    return false;
  }
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
  // Without a usable graphics driver the software renderer still shows the movies, only more
  // slowly.
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ == nullptr) {
    std::fprintf(stderr, "jexplay: cannot draw in the window: %s\n", SDL_GetError());
    return false;
  }
  // Paints the window black at once, so that nothing stray shows before the first picture is
  // decoded.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  // Recorded before a possible change to full screen. FitWindow puts better values here once the
  // first picture's size is known.
  SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
  SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
  if (options_.fullscreen) SetFullscreen(true);
  return true;
}

// Whether a window manager runs: on X, one announces itself on the root
// window. Elsewhere there always is one.
bool Player::HasWindowManager() {
#ifdef JEX_HAVE_X11
  SDL_SysWMinfo info;
  // SDL checks this version before it fills the structure, so it has to be set before the call.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
    Display *display = info.info.x11.display;
    // True asks for the atom only if it exists already. If it does not, no program on this display
    // has used the name, so no manager has announced itself.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    // The property must hold exactly one window; a missing property leaves type at None and the
    // count at 0.
    return status == Success && type == XA_WINDOW && count == 1;
  }
#endif
  return true;
}

// The window manager's full screen when there is one; otherwise a
// borderless window that covers the display. Leaving it brings back the
// window's own size and place.
void Player::SetFullscreen(bool on) {
  if (on == fullscreen_) return;
  fullscreen_ = on;
  if (on) {
    // Decided on the way in and kept, so that leaving undoes the method that was really used, even
    // if a window manager has started or ended since.
    wm_fullscreen_ = HasWindowManager();
    if (wm_fullscreen_) {
      SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
      return;
    }
    SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
    SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
    SDL_Rect bounds;
    // SDL gives a negative index when it cannot tell the display; the first display is then taken.
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &bounds) == 0) {
      SDL_SetWindowBordered(window_, SDL_FALSE);
      SDL_SetWindowPosition(window_, bounds.x, bounds.y);
      SDL_SetWindowSize(window_, bounds.w, bounds.h);
      SDL_RaiseWindow(window_);
    }
  } else if (wm_fullscreen_) {
    SDL_SetWindowFullscreen(window_, 0);
  } else {
    SDL_SetWindowBordered(window_, SDL_TRUE);
    SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
  }
  redraw_ = true;
}

// The first picture of the run sizes the window: the largest whole-number
// scale that fits the desktop, or scaled down to fit a picture larger than
// it. Later files keep the window as the user left it.
void Player::FitWindow() {
  // Waits until a picture's size is known, then acts once for the run. ShowCurrent can therefore
  // call it for each frame.
  if (fitted_ || window_ == nullptr || shown_w_ == 0) return;
  fitted_ = true;
  SDL_Rect usable{0, 0, 640, 480};
  const int display = std::max(0, SDL_GetWindowDisplayIndex(window_));
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0) SDL_GetDisplayBounds(display, &usable);
  int top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right);
  // A window manager may not have framed the new window yet: room is left
  // for a title bar and edges.
  if (top + left + bottom + right == 0 && HasWindowManager()) {
    top = 32;
    left = right = bottom = 8;
  }
  const double room_w = usable.w - left - right, room_h = usable.h - top - bottom;
  double scale = std::min(room_w / shown_w_, room_h / shown_display_rows_);
  // With room for 1920 x 1040, a 640 x 480 picture gets min(3, 2.17), rounded down to 2, and a
  // window of 1280 x 960. Scales below 1 are not rounded, as that would give 0.
  if (scale >= 1) scale = std::floor(scale);
  const int w = std::max(1, static_cast<int>(shown_w_ * scale));
  const int h = std::max(1, static_cast<int>(shown_display_rows_ * scale));
  const int x = usable.x + left + (static_cast<int>(room_w) - w) / 2;
  const int y = usable.y + top + (static_cast<int>(room_h) - h) / 2;
  windowed_ = SDL_Rect{x, y, w, h};
  if (fullscreen_) {
    // With a window manager the size is handed over now and serves on leaving full screen; the
    // borderless kind uses windowed_ instead.
    if (wm_fullscreen_) SDL_SetWindowSize(window_, w, h);  // kept for leaving
    return;
  }
  SDL_SetWindowSize(window_, w, h);
  SDL_SetWindowPosition(window_, x, y);
}

int Player::OverlayScale() const {
  int out_w = 640, out_h = 480;
  if (renderer_ != nullptr) SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  // Lettering grows with the output: 1920 x 1080 gives min(6, 4) = 4. Anything smaller than 320 x
  // 240 stays at 1, so the text does not vanish.
  return std::max(1, std::min(out_w / 320, out_h / 240));
}

int Player::TextWidth(const std::string &text, int scale) const {
  int glyphs = 0;
  for (const char c : text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so a two-byte letter
    // counts once. DrawText skips the same bytes; the two must agree, or backgrounds and
    // right-aligned text would be off.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++glyphs;  // one per character
  }
  return glyphs * (kGlyphWidth + 1) * scale;
}

// Draws in the colour the caller has set. For a character of several bytes Glyph gets the first
// byte alone, and the character takes one cell.
void Player::DrawText(int x, int y, int scale, const std::string &text) {
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    const uint8_t *rows = Glyph(c);
    for (int r = 0; r < kGlyphHeight; ++r) {
      for (int col = 0; col < kGlyphWidth; ++col) {
        // The highest of the kGlyphWidth bits is the leftmost column. Each set bit becomes a
        // square of scale pixels.
        if ((rows[r] >> (kGlyphWidth - 1 - col)) & 1) {
          const SDL_Rect dot{x + col * scale, y + r * scale, scale, scale};
          SDL_RenderFillRect(renderer_, &dot);
        }
      }
    }
    x += (kGlyphWidth + 1) * scale;
  }
}

void Player::Osd(const std::string &text) {
  // A new message replaces the one on screen and starts its time again; there is no queue of
  // messages.
  osd_text_ = text;
  osd_at_ = SDL_GetTicks();
  redraw_ = true;
}

double Player::Visibility(uint32_t since) const {
  // Unsigned subtraction gives the right age even when the millisecond counter wraps around.
  const uint32_t age = SDL_GetTicks() - since;
  if (age < kOsdShowMs) return 1;
  if (age >= kOsdShowMs + kOsdFadeMs) return 0;
  // At an age of 1750 ms, 250 of the 500 ms of fading are over, which gives 0.5.
  return 1.0 - static_cast<double>(age - kOsdShowMs) / kOsdFadeMs;
}

// The seek bar's panel at the bottom of the window, in output pixels.
SDL_Rect Player::BarArea() const {
  int out_w = 0, out_h = 0;
  SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  const int s = OverlayScale();
  // Drawing, hit testing and seeking all take the panel from here, so a change of its height
  // reaches the three together.
  const int h = (kGlyphHeight + 12) * s;
  return SDL_Rect{0, out_h - h, out_w, h};
}

SDL_Point Player::ToOutput(int x, int y) const {
  int win_w = 1, win_h = 1, out_w = 1, out_h = 1;
  SDL_GetWindowSize(window_, &win_w, &win_h);
  SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  // Mouse events come in window units: in a window 800 wide with 1600 pixels of output, x = 100
  // becomes 200.
  return SDL_Point{x * out_w / std::max(1, win_w), y * out_h / std::max(1, win_h)};
}

void Player::Render() {
  if (renderer_ == nullptr) return;
  redraw_ = false;
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  int out_w = 0, out_h = 0;
  SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  if (has_picture_ && texture_ != nullptr) {
    // Scaled with its proportion kept, centred; whole-number scales only
    // with --integer (when the picture fits at all).
    double scale = std::min(static_cast<double>(out_w) / shown_w_,
                            static_cast<double>(out_h) / shown_display_rows_);
    if (options_.integer && scale >= 1) scale = std::floor(scale);
    const int w = static_cast<int>(shown_w_ * scale);
    const int h = static_cast<int>(shown_display_rows_ * scale);
    const SDL_Rect dst{(out_w - w) / 2, (out_h - h) / 2, w, h};
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
  }
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  const int s = OverlayScale();
  const int line_h = (kGlyphHeight + 3) * s;
  if (overlay_) {
    const JexMovieInfo &info = session_.info();
    char av[48] = "a/v -";
    if (audio_.active()) {
      // The sound's time less that of the picture, so a positive value means that the sound is
      // ahead.
      std::snprintf(av, sizeof av, "a/v %+d ms",
                    static_cast<int>((clock_.SoundUs() - shown_pts_) / 1000));
    }
    // Frames are numbered from 1 for the user but from 0 inside, hence the added one; 0 stands for
    // no picture yet.
    const std::vector<std::string> lines = {
        "frame " + std::to_string(has_picture_ ? shown_index_ + 1 : 0) + " / " +
            std::to_string(info.frame_count),
        "time " + Clock(static_cast<uint64_t>(Elapsed())) + " / " + Clock(info.duration_us),
        "dropped " + std::to_string(dropped_),
        av,
        session_.Geometry(),
        "track " + std::to_string(session_.track()) + "  volume " +
            (muted_ ? std::string("muted") : std::to_string(volume_) + "%") +
            (options_.loop ? "  loop" : "") + (paused_ ? "  paused" : ""),
    };
    int longest = 0;
    for (const auto &l : lines) longest = std::max(longest, TextWidth(l, s));
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 160);
    const SDL_Rect back{2 * s, 2 * s, longest + 6 * s,
                        static_cast<int>(lines.size()) * line_h + 4 * s};
    SDL_RenderFillRect(renderer_, &back);
    SDL_SetRenderDrawColor(renderer_, 255, 255, 255, 255);
    for (size_t i = 0; i < lines.size(); ++i) {
      DrawText(5 * s, 5 * s + static_cast<int>(i) * line_h, s, lines[i]);
    }
  }
  // The message, top right, fading.
  const double message = osd_text_.empty() ? 0 : Visibility(osd_at_);
  // The bar stays fully visible while the overlay is on or the mouse drags it; otherwise it fades
  // with the time since the last mouse movement.
  const double bar = overlay_ || dragging_ ? 1 : bar_wanted_ ? Visibility(motion_at_) : 0;
  // Tells Pass that something was painted over the picture, so one more drawing follows when the
  // fade is over.
  display_drawn_ = message > 0 || bar > 0;
  if (message > 0) {
    const int w = TextWidth(osd_text_, s);
    const SDL_Rect back{out_w - w - 8 * s, 2 * s, w + 6 * s, line_h + 2 * s};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, static_cast<Uint8>(160 * message));
    SDL_RenderFillRect(renderer_, &back);
    SDL_SetRenderDrawColor(renderer_, 255, 255, 255, static_cast<Uint8>(255 * message));
    DrawText(back.x + 3 * s, back.y + 2 * s, s, osd_text_);
  }
  // The seek bar: elapsed and total time, the file and its place.
  if (bar > 0) {
    const SDL_Rect area = BarArea();
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, static_cast<Uint8>(170 * bar));
    SDL_RenderFillRect(renderer_, &area);
    const uint64_t total = session_.info().duration_us;
    const std::string left = Clock(static_cast<uint64_t>(Elapsed())) + " / " + Clock(total);
    const std::string right = BaseName(files_.empty() ? "" : files_[index_]) + "  " +
                              std::to_string(index_ + 1) + "/" + std::to_string(files_.size());
    SDL_SetRenderDrawColor(renderer_, 255, 255, 255, static_cast<Uint8>(255 * bar));
    DrawText(3 * s, area.y + 2 * s, s, left);
    DrawText(area.w - TextWidth(right, s) - 3 * s, area.y + 2 * s, s, right);
    const SDL_Rect track{3 * s, area.y + (kGlyphHeight + 5) * s, area.w - 6 * s, 4 * s};
    SDL_SetRenderDrawColor(renderer_, 90, 90, 90, static_cast<Uint8>(255 * bar));
    SDL_RenderFillRect(renderer_, &track);
    // A movie of unknown length (0) leaves the bar empty and avoids dividing by zero; the limit of
    // 1 keeps the filled part inside the track.
    const double done = total == 0 ? 0 : std::min(1.0, static_cast<double>(Elapsed()) / total);
    const SDL_Rect filled{track.x, track.y, static_cast<int>(track.w * done), track.h};
    SDL_SetRenderDrawColor(renderer_, 230, 230, 230, static_cast<Uint8>(255 * bar));
    SDL_RenderFillRect(renderer_, &filled);
  }
  SDL_RenderPresent(renderer_);
}

// Converts the session's frame and makes it the picture shown.
void Player::ShowCurrent() {
  // Cleared before anything can fail. A frame that cannot be converted is then passed over and
  // Advance decodes the next, rather than trying the same one again and again.
  pending_ = false;
  if (!session_.has_frame()) return;
  const JexFrame &f = session_.frame();
  shown_w_ = session_.width();
  shown_rows_ = session_.rows();
  shown_display_rows_ = session_.display_rows();
  shown_.resize(size_t{shown_w_} * shown_rows_ * 4);
  if (!session_.ConvertRgba(shown_.data(), size_t{shown_w_} * 4)) return;
  shown_index_ = f.index;
  shown_pts_ = f.pts_us;
  has_picture_ = true;
  // A picture drawn ends the run of dropped frames, so Advance may drop up to kMaxDroppedInARow
  // again.
  dropped_in_row_ = 0;
  if (renderer_ != nullptr) {
    // One texture serves all frames of the same size and is made anew when the size changes, as it
    // may with another file.
    if (texture_ == nullptr || texture_w_ != shown_w_ || texture_h_ != shown_rows_) {
      if (texture_ != nullptr) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                   static_cast<int>(shown_w_), static_cast<int>(shown_rows_));
      texture_w_ = shown_w_;
      texture_h_ = shown_rows_;
      if (texture_ != nullptr) {
        SDL_SetTextureScaleMode(texture_,
                                options_.smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
      }
    }
    if (texture_ != nullptr) {
      SDL_UpdateTexture(texture_, nullptr, shown_.data(), static_cast<int>(shown_w_ * 4));
    }
    FitWindow();
  }
  redraw_ = true;
}

void Player::SeekToFrame(int64_t index) {
  if (!session_.is_open()) return;
  const uint32_t count = session_.info().frame_count;
  // With 100 frames, 250 becomes 99, and below, -1 becomes 0. A frame count of 0 sets no upper
  // limit.
  if (count != 0 && index >= static_cast<int64_t>(count)) index = count - 1;
  if (index < 0) index = 0;
  // The frame decoded next is the one wanted: no need to go back.
  if (pending_ && session_.frame().index == static_cast<uint32_t>(index)) {
    audio_.Flush();
    ShowCurrent();
    clock_.Reset(shown_pts_);
    return;
  }
  // The order matters: the flush sets the played time to 0, ShowCurrent sets shown_pts_, and the
  // clock is then anchored at that time. An older shown_pts_ would put sound and picture apart.
  audio_.Flush();
  const int32_t result = session_.Seek(static_cast<uint32_t>(index));
  // The decoder has frames to give again after a seek; if this stayed set, a looping movie would
  // stop after its first picture.
  ended_ = false;
  // MOVIE_END is no failure here: ShowCurrent shows the session's frame if it has one.
  if (result != MOVIE_OK && result != MOVIE_END) {
    Fail(session_.ErrorText(result));
    error_held_ = true;
    return;
  }
  error_held_ = false;
  ShowCurrent();
  clock_.Reset(shown_pts_);
}

void Player::SeekBy(int64_t us) {
  // The time is turned into whole frames, cut towards zero: 5 seconds at 66732 us are 74 frames,
  // forwards or back. SeekToFrame limits the result to the movie.
  SeekToFrame(int64_t{shown_index_} + us / static_cast<int64_t>(session_.period_us()));
  // Composed after the seek, so the message gives the time reached and not the one asked for.
  Osd((us < 0 ? "seek - " : "seek + ") + Clock(static_cast<uint64_t>(std::llabs(us))) + " to " +
      Clock(static_cast<uint64_t>(Elapsed())));
}

void Player::SeekToBar(int x) {
  const SDL_Rect area = BarArea();
  const int s = OverlayScale();
  // The margin of 3 * s matches the track that Render draws, and places outside it count as its
  // ends.
  const double place =
      std::min(1.0, std::max(0.0, static_cast<double>(x - 3 * s) / std::max(1, area.w - 6 * s)));
  const uint32_t count = session_.info().frame_count;
  if (count == 0) return;
  // Half way in 200 frames is frame 100; the far right would give 200 and is held at 199.
  const int64_t index = std::min<int64_t>(count - 1, static_cast<int64_t>(place * count));
  // A drag sends many events within the width of one frame; without this each would cause a seek.
  if (has_picture_ && index == shown_index_) return;
  SeekToFrame(index);
}

void Player::SetPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    // Clock and device are stopped and started together. If just one went on, the sound's time and
    // the movie's time would part.
    clock_.Pause();
  } else {
    clock_.Resume();
  }
  audio_.Pause(paused);
  Osd(paused ? "paused" : "playing");
}

void Player::ChangeVolume(int step) {
  volume_ = std::max(0, std::min(100, volume_ + step));
  // Turning the volume up ends muting, turning it down does not. The new value reaches the sound
  // at the next Pump.
  if (step > 0) muted_ = false;
  Osd("volume " + std::to_string(volume_) + "%" + (muted_ ? " (muted)" : ""));
}

void Player::NextTrack() {
  const uint32_t tracks = session_.tracks();
  if (tracks == 0) {
    Osd("no sound tracks");
    return;
  }
  uint32_t next = session_.track();
  // Goes round the 32 possible tracks: with tracks 0 and 2, track 0 leads to 2, and 2 leads over
  // 31 back to 0. It ends because at least one bit is set, and a lone track leads back to itself.
  do {
    next = (next + 1) % 32;
  } while ((tracks & (1u << next)) == 0);
  if (next == session_.track()) {
    Osd("track " + std::to_string(next) + " (the only one)");
    return;
  }
  std::string error;
  // Sound of the old track still in the queues would otherwise be heard before the new one.
  audio_.Flush();
  const int32_t result = session_.SetTrack(next, error);
  if (result != MOVIE_OK && result != MOVIE_END) {
    Fail(error);
    error_held_ = true;
    return;
  }
  ended_ = false;
  // The new track's sound may have another format, so the converter is made again; the device
  // stays open.
  audio_.Begin(session_.info());
  ShowCurrent();
  clock_.Reset(shown_pts_);
  Osd("track " + std::to_string(next));
}

void Player::SaveSnapshot() {
  if (!has_picture_) return;
  const std::string path = SnapshotPath(files_[index_], shown_index_ + 1);
  std::string error;
  // Saves the pixels as decoded, with shown_rows_ lines, so the window's scaling, the stretched
  // height and the overlays are not in the picture.
  if (!WritePng(path, shown_.data(), shown_w_, shown_rows_, size_t{shown_w_} * 4, error)) {
    std::fprintf(stderr, "jexplay: cannot save the picture as %s: %s\n", path.c_str(),
                 error.c_str());
    Osd("cannot save " + BaseName(path) + ": " + error);
    return;
  }
  Osd("saved " + BaseName(path));
}

void Player::HandleKey(const SDL_KeyboardEvent &key) {
  const SDL_Keycode k = key.keysym.sym;
  const bool shift = (key.keysym.mod & KMOD_SHIFT) != 0;
  // Held keys repeat only where that makes sense.
  const bool repeatable = k == SDLK_PERIOD || k == SDLK_COMMA || k == SDLK_LEFT ||
                          k == SDLK_RIGHT || k == SDLK_UP || k == SDLK_DOWN || k == SDLK_PAGEUP ||
                          k == SDLK_PAGEDOWN || k == SDLK_9 || k == SDLK_0;
  if (key.repeat != 0 && !repeatable) return;
  // False once the last movie is closed and the player waits for drops; keys that need a movie are
  // then ignored, while volume, full screen and quit still work.
  const bool playing = session_.is_open();
  switch (k) {
    case SDLK_SPACE:
    case SDLK_p:
      if (playing) SetPaused(!paused_);
      break;
    case SDLK_PERIOD:
      // SDL reports the key without its shift, so ">" arrives as a full stop with the shift
      // modifier. Keyboards with a key of its own for ">" send SDLK_GREATER, handled below.
      if (shift) {
        request_ = Request::kNext;
      } else if (playing) {
        // Paused first, so that the frame stepped to stays on screen.
        if (!paused_) SetPaused(true);
        SeekToFrame(int64_t{shown_index_} + 1);
      }
      break;
    case SDLK_COMMA:
      if (shift) {
        request_ = Request::kPrevious;
      } else if (playing) {
        if (!paused_) SetPaused(true);
        SeekToFrame(int64_t{shown_index_} - 1);
      }
      break;
    case SDLK_GREATER:
      request_ = Request::kNext;
      break;
    case SDLK_LESS:
    case SDLK_BACKSPACE:
      request_ = Request::kPrevious;
      break;
    case SDLK_LEFT:
      if (playing) SeekBy(shift ? -1000000 : -5000000);
      break;
    case SDLK_RIGHT:
      if (playing) SeekBy(shift ? 1000000 : 5000000);
      break;
    case SDLK_DOWN:
    case SDLK_PAGEDOWN:
      if (playing) SeekBy(-60000000);
      break;
    case SDLK_UP:
    case SDLK_PAGEUP:
      if (playing) SeekBy(60000000);
      break;
    case SDLK_HOME:
      if (playing) SeekToFrame(0);
      break;
    case SDLK_9:
      ChangeVolume(-10);
      break;
    case SDLK_0:
      ChangeVolume(10);
      break;
    case SDLK_m:
      muted_ = !muted_;
      Osd(muted_ ? "muted" : "volume " + std::to_string(volume_) + "%");
      break;
    case SDLK_t:
      if (playing) NextTrack();
      break;
    case SDLK_l:
      options_.loop = !options_.loop;
      Osd(options_.loop ? "loop on" : "loop off");
      break;
    case SDLK_i:
      overlay_ = !overlay_;
      break;
    case SDLK_s:
      SaveSnapshot();
      break;
    case SDLK_f:
    case SDLK_F11:
      SetFullscreen(!fullscreen_);
      break;
    case SDLK_n:
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      request_ = Request::kNext;
      break;
    case SDLK_q:
    case SDLK_ESCAPE:
      request_ = Request::kQuit;
      break;
    default:
      // An unused key leaves at once and causes no redraw.
      return;
  }
  redraw_ = true;
}

void Player::HandleDrop(const std::string &path) {
  std::error_code ec;
  std::vector<std::string> added;
  // On an error is_directory gives false and the name is added as a file; opening it later reports
  // what is wrong.
  if (std::filesystem::is_directory(files::PathOf(path), ec)) {
    added = MoviesInFolder(path);
  } else {
    added.push_back(path);
  }
  // Added at the end, so index_ still means the same file. The growing size is also what ends
  // WaitAtEnd.
  files_.insert(files_.end(), added.begin(), added.end());
  if (!added.empty()) {
    Osd("added " + BaseName(added.front()) + (added.size() > 1 ? " ..." : "") + "  (" +
        std::to_string(files_.size()) + " in the list)");
  }
}

void Player::HandleEvent(const SDL_Event &event) {
  switch (event.type) {
    case SDL_QUIT:
      request_ = Request::kQuit;
      break;
    case SDL_KEYDOWN:
      HandleKey(event.key);
      break;
    case SDL_MOUSEMOTION: {
      motion_at_ = SDL_GetTicks();
      bar_wanted_ = true;
      if (pointer_hidden_) SDL_ShowCursor(SDL_ENABLE), pointer_hidden_ = false;
      // Goes on during a drag even when the pointer leaves the bar, as SeekToBar limits the place.
      if (dragging_) SeekToBar(ToOutput(event.motion.x, event.motion.y).x);
      redraw_ = true;
      break;
    }
    case SDL_MOUSEBUTTONDOWN: {
      if (event.button.button != SDL_BUTTON_LEFT) break;
      motion_at_ = SDL_GetTicks();
      bar_wanted_ = true;
      const SDL_Rect area = BarArea();
      const SDL_Point at = ToOutput(event.button.x, event.button.y);
      // The bar comes first, so a double click on it seeks and does not change to full screen.
      if (session_.is_open() && SDL_PointInRect(&at, &area)) {
        dragging_ = true;
        SeekToBar(at.x);
      } else if (event.button.clicks == 2) {
        SetFullscreen(!fullscreen_);
      }
      redraw_ = true;
      break;
    }
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT && dragging_) {
        dragging_ = false;
        motion_at_ = SDL_GetTicks();
      }
      break;
    case SDL_MOUSEWHEEL:
      if (event.wheel.y != 0) ChangeVolume(event.wheel.y > 0 ? 5 : -5);
      break;
    case SDL_DROPFILE:
      if (event.drop.file != nullptr) {
        HandleDrop(event.drop.file);
        // SDL hands the string over with the event, and the receiver has to free it.
        SDL_free(event.drop.file);
      }
      break;
    case SDL_WINDOWEVENT:
      redraw_ = true;  // exposed, resized: drawn again
      break;
    default:
      break;
  }
}

// The test hook: lines "drop PATH" from the control FIFO.
void Player::PollControl() {
#ifndef _WIN32
  if (control_fd_ < 0) return;
  char buffer[4096];
  // The descriptor does not block: with nothing to read, the result is 0 or -1 and the loop goes
  // on.
  const ssize_t got = read(control_fd_, buffer, sizeof buffer);
  if (got <= 0) return;
  control_text_.append(buffer, static_cast<size_t>(got));
  // An unfinished line waits here for the next read; text that passes this size is thrown away.
  if (control_text_.size() > 65536) control_text_.clear();
  size_t end;
  while ((end = control_text_.find('\n')) != std::string::npos) {
    const std::string line = control_text_.substr(0, end);
    control_text_.erase(0, end + 1);
    if (line.compare(0, 5, "drop ") == 0) {
      SDL_Event event{};
      event.type = SDL_DROPFILE;
      // HandleEvent frees the name with SDL_free, so it must be SDL's own copy. If the queue does
      // not take the event, it is freed here.
      event.drop.file = SDL_strdup(line.c_str() + 5);
      if (SDL_PushEvent(&event) != 1) SDL_free(event.drop.file);
    }
  }
#endif
}

// The movie's next step: the next frame decoded, shown when its time comes
// (or passed over when far too late), the sound kept flowing.
void Player::Advance() {
  // At most one frame is decoded ahead, and it must be shown or dropped before the next is
  // fetched. Decoding thus keeps pace with the clock.
  if (!pending_ && !ended_) {
    const int32_t result = session_.Next();
    if (result == MOVIE_OK) {
      pending_ = true;
    } else if (result == MOVIE_END) {
      ended_ = true;
    } else {
      // A damaged or cut movie: said so, and the next file plays.
      Fail(session_.ErrorText(result));
      error_held_ = true;
      request_ = Request::kNext;
      return;
    }
  }
  // Done before the clock is read, so that sound that came with the new frame can already lead the
  // time.
  audio_.Pump(session_, muted_ ? 0 : volume_);
  const int64_t now = clock_.Now();
  const int64_t period = session_.period_us();
  if (pending_) {
    const int64_t pts = session_.frame().pts_us;
    if (pts > now) return;
    // With a period of 66732 us, a frame more than 133464 us late is skipped. After four in a row
    // the next is drawn anyway, so a slow machine still shows movement, and a file's first picture
    // is not skipped.
    if (has_picture_ && now - pts > kLateFrames * period && dropped_in_row_ < kMaxDroppedInARow) {
      ++dropped_;
      ++dropped_in_row_;
      shown_index_ = session_.frame().index;
      shown_pts_ = pts;
      pending_ = false;
      return;
    }
    ShowCurrent();
    return;
  }
  // The last picture gets its full period, and sound that outlasts it is played out, before the
  // movie counts as over.
  if (ended_ && now >= shown_pts_ + period && audio_.Drained()) {
    if (options_.loop) {
      SeekToFrame(0);  // the first picture replaces the last at once
    } else {
      request_ = Request::kNext;
    }
  }
}

void Player::Pass() {
  // Wait for an event, or until the next frame is due (at most 20 ms
  // while playing, so the sound stays queued; longer when nothing moves).
  int wait = 100;
  if (session_.is_open() && !paused_ && !error_held_) {
    wait = 20;
    if (pending_) {
      const int64_t until = (session_.frame().pts_us - clock_.Now()) / 1000;
      // A frame due in 12 ms gives a wait of 12, one that is overdue gives 0, and one far off
      // gives 20.
      wait = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(until, 20)));
    } else if (!ended_) {
      // Nothing is decoded yet, so there is no time to wait for: events are just polled and
      // Advance fetches the frame.
      wait = 0;
    }
  }
  const uint32_t ticks = SDL_GetTicks();
  constexpr uint32_t kFadeEnd = kOsdShowMs + kOsdFadeMs;
  const bool fading = (!osd_text_.empty() && ticks - osd_at_ < kFadeEnd) ||
                      (bar_wanted_ && ticks - motion_at_ < kFadeEnd);
  // Wakes often enough, some 33 times a second, for a fade to look smooth even while paused.
  if (fading) wait = std::min(wait, 30);
  if (!pointer_hidden_ && window_ != nullptr) {
    const uint32_t idle = ticks - motion_at_;
    wait =
        std::min<int>(wait, idle >= kPointerIdleMs ? 0 : static_cast<int>(kPointerIdleMs - idle));
  }
  SDL_Event event;
  if (window_ == nullptr) {
    // Without a window SDL would poll for events: sleep instead.
    if (wait > 0) SDL_Delay(static_cast<Uint32>(wait));
    while (SDL_PollEvent(&event) != 0) HandleEvent(event);
  } else if (SDL_WaitEventTimeout(&event, wait) != 0) {
    HandleEvent(event);
    while (request_ == Request::kNone && SDL_PollEvent(&event) != 0) HandleEvent(event);
  }
  PollControl();
  // The movie is about to be left, so no further frame is decoded and nothing is drawn.
  if (request_ != Request::kNone) return;
  if (session_.is_open() && !paused_ && !error_held_) Advance();
  const uint32_t now = SDL_GetTicks();
  if (window_ != nullptr && !pointer_hidden_ && now - motion_at_ >= kPointerIdleMs) {
    SDL_ShowCursor(SDL_DISABLE);
    pointer_hidden_ = true;
  }
  // Drawn once more after a fade, so that nothing faint stays.
  if (fading || redraw_ || display_drawn_ || (overlay_ && !paused_)) Render();
}

void Player::PlayFile() {
  // Refers into files_, which a drop can move in memory once Pass runs. It is used before the loop
  // alone; what is needed later, key, is a copy.
  const std::string &path = files_[index_];
  SessionOptions so;
  so.track = options_.track;
  so.mode_flags = options_.mode_flags;
  std::string error;
  // State of the last movie is cleared; pause, volume, loop and overlay carry over to this one.
  pending_ = ended_ = error_held_ = false;
  dropped_ = 0;
  if (session_.Open(path, so, error) != MOVIE_OK) {
    Fail(error);
    request_ = Request::kNext;
    return;
  }
  if (window_ != nullptr) {
    const std::string title = BaseName(path) + " \xE2\x80\x94 jexplay";
    SDL_SetWindowTitle(window_, title.c_str());
  }
  // A false result is not an error for the movie: without a device it plays silently by the
  // system's clock.
  audio_.Begin(session_.info());
  audio_.Pause(paused_);
  const std::string key = AbsolutePath(path);
  // Where to start: --start for the first file, else where it was left.
  uint64_t start = 0;
  if (first_file_ && options_.start_us > 0) {
    start = options_.start_us;
  } else if (options_.resume) {
    start = settings_.PositionOf(key);
    // A stored position at or past the end, as after the file was replaced by a shorter one,
    // starts from the beginning.
    if (start >= session_.info().duration_us) start = 0;
    if (start > 0) Osd("resumed at " + Clock(start) + " (Home: from the start)");
  }
  first_file_ = false;
  // Set before the first frame is fetched, so the last file's picture is not taken for one of this
  // movie.
  has_picture_ = false;
  const int32_t result = start > 0
                             ? session_.Seek(static_cast<uint32_t>(start / session_.period_us()))
                             : session_.Next();
  if (result != MOVIE_OK && result != MOVIE_END) {
    Fail(session_.ErrorText(result));
    error_held_ = true;
    request_ = Request::kNext;
  } else {
    ShowCurrent();
    clock_.Reset(shown_pts_);
    if (paused_) clock_.Pause();
  }
  while (request_ == Request::kNone) Pass();
  // Remembered: where the file was left, unless it was played to its end.
  const bool finished = ended_ && !pending_;
  // Must come before the session is closed, since Elapsed asks it for the frame period. A position
  // of 0 makes the next run start from the beginning.
  settings_.Remember(key, finished || error_held_ ? 0 : static_cast<uint64_t>(Elapsed()));
  audio_.Flush();
  session_.Close();
}

// After the last file: the last picture stays, and the player waits for
// files dropped on it, or q.
void Player::WaitAtEnd() {
  Osd(files_.empty() ? "drop movies here" : "end of the list: drop movies here, or q");
  // A drop that adds nothing, such as a folder without movies, leaves the size as it is and the
  // waiting goes on.
  const size_t count = files_.size();
  while (request_ != Request::kQuit && files_.size() == count) Pass();
}

int Player::Run() {
  std::setlocale(LC_ALL, "");  // the window's title in the user's characters
  settings_path_ = SettingsPath();
  LoadSettings(settings_path_, settings_);
  volume_ = options_.volume_given ? options_.volume : settings_.volume;
  // A volume on the command line also sets aside a remembered mute; otherwise the player could
  // start silent in spite of it.
  muted_ = options_.mute || (!options_.volume_given && settings_.mute);
  for (const std::string &f : options_.files) {
    std::error_code ec;
    if (std::filesystem::is_directory(files::PathOf(f), ec)) {
      const std::vector<std::string> movies = MoviesInFolder(f);
      if (movies.empty()) {
        std::fprintf(stderr, "jexplay: %s: is a folder without movies\n", f.c_str());
        // The run goes on with the other files, but its exit status will be 1.
        failed_ = true;
      }
      files_.insert(files_.end(), movies.begin(), movies.end());
    } else {
      files_.push_back(f);
    }
  }
  // Sound is not started here; AudioOut does that at the first movie that has any.
  const Uint32 subsystems = SDL_INIT_EVENTS | (options_.no_video ? 0 : SDL_INIT_VIDEO);
  const bool started = SDL_Init(subsystems) == 0;
  // A null driver is the sign of failure for the check below, whether SDL did not start or found
  // no display.
  const char *driver = started && options_.no_video ? "none" : nullptr;
  if (started && !options_.no_video) {
    // SDL falls back on drivers that show nothing; they count only when
    // asked for by name.
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    // A driver that shows nothing is refused unless it was asked for: "dummy" passes when
    // SDL_VIDEODRIVER is dummy.
    const auto invisible = [asked](const char *name) {
      const bool shows_nothing = name == nullptr || SDL_strcmp(name, "offscreen") == 0 ||
                                 SDL_strcmp(name, "dummy") == 0 || SDL_strcmp(name, "evdev") == 0;
      return shows_nothing &&
             (asked == nullptr || name == nullptr || SDL_strcasecmp(asked, name) != 0);
    };
    // A display that is named but does not answer yet (one being started)
    // is given a moment.
    const char *named = std::getenv("DISPLAY");
    // Up to ten tries 200 ms apart, about two seconds in all, and only if DISPLAY names something.
    // SDL chooses its driver when video starts, so each try has to stop and start it.
    for (int attempt = 0; attempt < 10 && named != nullptr && *named != '\0' &&
                          invisible(SDL_GetCurrentVideoDriver());
         ++attempt) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      SDL_Delay(200);
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) break;
    }
    driver = SDL_GetCurrentVideoDriver();
    if (invisible(driver)) {
      // SDL itself reported no error here, and the message below prints SDL_GetError.
      SDL_SetError("no display found");
      driver = nullptr;
    }
  }
  if (driver == nullptr) {
    std::fprintf(stderr,
                 "jexplay: no display to show movies on (%s): nothing would be seen. "
                 "Use --no-video to hear the sound only.\n",
                 SDL_GetError());
    return 1;
  }
  if (!options_.no_video && !OpenWindow()) {
    shell::ShowError(std::string("cannot open a window: ") + SDL_GetError());
    return 1;
  }
#ifndef _WIN32
  if (const char *control = std::getenv("JEXPLAY_TEST_CONTROL")) {
    // Without O_NONBLOCK the open would wait until somebody writes. If it fails, the descriptor is
    // -1 and PollControl does nothing.
    control_fd_ = open(control, O_RDONLY | O_NONBLOCK);
  }
#endif
  // Started without files: the window waits for the first drop, and the loop below then begins at
  // index 0.
  if (files_.empty() && options_.keep_open && window_ != nullptr) WaitAtEnd();
  while (index_ < files_.size() && request_ != Request::kQuit) {
    request_ = Request::kNone;
    PlayFile();
    if (request_ == Request::kQuit) break;
    if (request_ == Request::kPrevious) {
      // At the first file there is nothing before it, and it plays again from its start or its
      // remembered position.
      if (index_ > 0) --index_;
      continue;
    }
    if (index_ + 1 < files_.size()) {
      ++index_;
      continue;
    }
    if (!options_.keep_open || window_ == nullptr) break;
    request_ = Request::kNone;
    WaitAtEnd();
    // If files were dropped, this is the first of them: after three movies index_ goes from 2 to
    // 3. If the user quit, the loop's condition ends the run.
    if (index_ + 1 < files_.size()) ++index_;
  }
  settings_.volume = volume_;
  settings_.mute = muted_;
  // An empty path means there is no place to keep settings, which is not reported.
  if (!settings_path_.empty() && !SaveSettings(settings_path_, settings_)) {
    std::fprintf(stderr, "jexplay: cannot keep the settings in %s\n", settings_path_.c_str());
  }
  return failed_ ? 1 : 0;
}

}  // namespace
}  // namespace jex::play

int main(int argc, char *argv[]) {
  using namespace jex::play;
  // Comes before args is filled, so that the list is made from the converted arguments.
  jex::files::Utf8Arguments utf8(argc, argv);
  shell::AttachParentConsole();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 0;
  // True means that Prepare has settled the run by itself, and its status is the program's.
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
