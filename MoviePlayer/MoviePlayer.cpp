// The movie player: plays the movie appended to its own executable full
// screen, once or (with -l) again and again until Escape.
#include <jex/movie.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_line.h"
#include "devices.h"
#include "files/file_names.h"
#include "movie_locator.h"
#include "player_backend.h"

#if defined(JEX_PLAYER_WIN32)
#include <windows.h>
#undef CreateWindow  // the display's member, not the system's macro
#else
#include <SDL.h>  // SDL's own entry point where it needs one
#endif

namespace jex::player {

int QuitRequested = 0;  // Escape was pressed
int LoopMovie = 0;      // -l: start again at the end
int FullScreen = 0;     // always set: the player has no windowed mode

namespace {

constexpr char kUsage[] = "command line:\n\t-l\tLoop Movie continuusly (Esc to Exit)";
constexpr int32_t kEscapeCode = 27;
// While the engine has stopped itself the loop sleeps in the event queue
// for at most this long between looks at the quit flag.
constexpr int kHeldWaitMs = 100;

struct LoopState {
  int32_t exit_code = 0;        // the code of the last event taken
  bool engine_stopped = false;  // StepMovie failed: the picture is held
};

enum class LoopStep { kGoOn, kLeave };

// One turn of the message loop: a waiting event always goes before the
// next frame.
LoopStep RunLoopOnce(LoopState &state) {
  const display::DisplayEvent event =
      state.engine_stopped ? g_display.WaitEvent(kHeldWaitMs) : g_display.PollEvent();
  switch (event) {
    case display::DisplayEvent::kClose:
      // The window goes: the devices with it, then the loop ends.
      ReleaseDevices();
      g_display.DestroyWindow();
      state.exit_code = 0;
      return LoopStep::kLeave;
    case display::DisplayEvent::kEscape:
      QuitRequested = 1;
      state.exit_code = kEscapeCode;
      return LoopStep::kGoOn;
    case display::DisplayEvent::kOther:
      state.exit_code = 0;
      return LoopStep::kGoOn;
    case display::DisplayEvent::kNone:
      break;
  }
  if (state.engine_stopped) return LoopStep::kGoOn;
  const int32_t result = StepMovie();
  if (result == MOVIE_END) {
    if (!LoopMovie) return LoopStep::kLeave;
    // Round again without a gap: the engine keeps its clock running.
    std::fseek(Movie_file, MovieOffset, SEEK_SET);
    if (PrepMovie(MovieHandle(), 0, 0, 0) != MOVIE_OK) return LoopStep::kLeave;
  } else if (result != MOVIE_OK) {
    // The engine has stopped itself; every further StepMovie would only
    // say so. The last picture stays until Escape.
    state.engine_stopped = true;
  }
  return LoopStep::kGoOn;
}

void CloseMovieFile() {
  if (Movie_file != nullptr) std::fclose(Movie_file);
  Movie_file = nullptr;
}

int PlayerMain(int argc, char **argv) {
  const std::string line = PlayerCommandLine(argc, argv);
  const CommandLine options = ParseCommandLine(line.c_str());
  LoopMovie = options.loop ? 1 : 0;
  FullScreen = 1;

  if (!g_display.CreateWindow(kCaption)) return 0;
  if (options.help) {
    ShowPlayerMessage(kUsage);
    g_display.DestroyWindow();
    return 0;
  }
  std::string path;
  if (!OwnExecutablePath(path)) {
    g_display.DestroyWindow();
    return 0;
  }
  Movie_file = files::Open(path, "rb");
  if (Movie_file == nullptr) {
    ShowPlayerMessage("Cannot open integrated movie file in %s", path.c_str());
    g_display.DestroyWindow();
    return 0;
  }
  MovieOffset = LocateMovie(static_cast<int>(MovieHandle()));
  if (MovieOffset == kLocateReadError) {
    ShowPlayerMessage("Error reading movie file.  Exiting");
    CloseMovieFile();
    g_display.DestroyWindow();
    std::exit(0);
  }
  if (MovieOffset == -1) {
    ShowPlayerMessage("Error locating movie -- cannot play.");
    CloseMovieFile();
    g_display.DestroyWindow();
    return 0;
  }
  // From here on every way out lowers the timer resolution again.
  const TimerResolution fine_timer;
  if (!InitDevices()) {  // it has shown its message and destroyed the window
    CloseMovieFile();
    return 0;
  }
  ConnectEngine();
  g_display.Pause(1500);  // the screen is taken and black meanwhile

  LoopState state;
  if (PrepMovie(MovieHandle(), 0, 0, 0) == MOVIE_OK) {
    while (QuitRequested == 0) {
      if (RunLoopOnce(state) == LoopStep::kLeave) break;
    }
  }

  StopMovie();
  CloseMovie();  // harmless when the window has gone already
  CloseMovieFile();
  ReleaseDevices();
  g_display.DestroyWindow();
  ReleaseDevices();
  // The sound device goes before the process does, never in its teardown.
  CloseSound();
  return state.exit_code;
}

}  // namespace

}  // namespace jex::player

#if defined(JEX_PLAYER_WIN32)
// A windowed program: the command line comes from GetCommandLine.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return jex::player::PlayerMain(0, nullptr); }
#else
int main(int argc, char *argv[]) { return jex::player::PlayerMain(argc, argv); }
#endif
