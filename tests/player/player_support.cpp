/*
 * Gives the player tests their surroundings: scratch folders, whole-file reads and writes, child
 * processes, an X server, and image readers that reduce screen dumps and PNGs to the same packed
 * 8-bit RGB rows. A bundled player is made by writing the movie into a TempDir and running the
 * bundler through RunProgram, which chains Spawn and WaitExit and then reads the child's stderr
 * back from a file. Processes started by Spawn or StartXServer belong to the caller, who must reap
 * them with WaitExit or StopXServer. Failures come back as -1, false or an empty value rather than
 * as exceptions or test failures.
 */
#include "player_support.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern char **environ;

namespace jex::player_test {

// mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer. If it fails,
// path_ stays empty and the destructor removes nothing.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "jex_player_XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool WriteBytes(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A file that can't be opened gives the same empty result as an empty file.
Bytes ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts argv[0] without a PATH search, so it must be a path. An entry in env replaces the
// inherited variable, and an empty value removes it: {"DISPLAY", ""} leaves the child with no
// DISPLAY at all. An empty file name sends that output to /dev/null.
pid_t Spawn(const std::vector<std::string> &argv, const Env &env, const std::string &out_file,
            const std::string &err_file) {
  std::vector<std::string> variables;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (env.count(name) == 0) variables.push_back(entry);
  }
  for (const auto &[name, value] : env) {
    if (!value.empty()) variables.push_back(name + "=" + value);
  }
  // Only pointers into the strings are kept, so variables and argv_copy must not grow or go away
  // before posix_spawn returns.
  std::vector<char *> envp, args;
  for (auto &v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto &a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.empty() ? "/dev/null" : out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.empty() ? "/dev/null" : err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Returns the exit code, or -1 if the child was ended by a signal, ran past the timeout or never
// started.
int WaitExit(pid_t pid, int timeout_ms) {
  // Passes on a failed Spawn; waitpid would take -1 to mean any child.
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child, which would otherwise remain as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    // A child process runs in real time; look again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int RunProgram(const std::vector<std::string> &argv, const Env &env, int timeout_ms,
               std::string *err) {
  TempDir dir;
  const std::string err_file = dir.Path("stderr");
  const int code = WaitExit(Spawn(argv, env, "", err_file), timeout_ms);
  // The file is read even after a timeout, so err holds what the child wrote before it was killed.
  if (err != nullptr) {
    const Bytes bytes = ReadBytes(err_file);
    err->assign(bytes.begin(), bytes.end());
  }
  return code;
}

// The server picks a free display itself and writes its number to the pipe: "99" and a newline
// make display ":99".
pid_t StartXServer(const std::string &xvfb, std::string &display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> argv = {xvfb, "-displayfd",   fd,          "-screen",
                                   "0",  "1280x1024x24", "-nolisten", "tcp"};
  std::vector<char *> args;
  for (auto &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t server = -1;
  const int spawned = posix_spawn(&server, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a server that dies early gives end of file at once instead
  // of using up the poll timeout.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return -1;
  }
  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  char c;
  while (poll(&ready, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  display = ":" + number;
  if (number.empty()) {
    StopXServer(server);
    return -1;
  }
  return server;
}

void StopXServer(pid_t server) {
  if (server <= 0) return;
  kill(server, SIGTERM);
  int status;
  waitpid(server, &status, 0);
}

// The bundle lies inside dir and vanishes with it. The file names are fixed, so a second call with
// the same dir reuses both paths.
std::string BundleWith(const std::string &jexbundle, const std::string &player, const TempDir &dir,
                       const Bytes &movie) {
  const std::string movie_path = dir.Path("movie.jex"), out = dir.Path("MoviePlayerTest");
  if (!WriteBytes(movie_path, movie)) return {};
  // Forced: tests bundle damaged movies on purpose, to see the player end them.
  return RunProgram({jexbundle, "--force", player, movie_path, out}, {}, 60000) == 0
             ? out
             : std::string();
}

// Tries the PATH folders in order and skips empty entries: "/a::/b" tries /a, then /b. The result
// is empty if none holds an executable of that name.
std::string FindProgram(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string folder = rest.substr(0, colon);
    rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    const std::string candidate = folder + "/" + name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

namespace {

uint32_t Be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Counts the zero bits below the mask: 0xFF00 gives 8. The test for 0 keeps an empty mask from
// looping forever.
int Shift(uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

// Reads an X window dump whose header is big-endian 32-bit words, whatever the byte order of the
// pixels.
bool ReadXwd(const std::string &path, Image &image) {
  const Bytes file = ReadBytes(path);
  if (file.size() < 100) return false;
  uint32_t h[25];
  for (int i = 0; i < 25; ++i) h[i] = Be32(&file[4 * i]);
  const uint32_t header_size = h[0], width = h[4], height = h[5], byte_order = h[7];
  const uint32_t bits = h[11], line = h[12], ncolors = h[19];
  const uint32_t masks[3] = {h[14], h[15], h[16]};
  if (h[1] != 7 || h[2] != 2 || (bits != 32 && bits != 24) || width == 0 || height == 0) {
    return false;
  }
  // The pixels follow the header and a colour table of 12 bytes an entry, so 256 colours move them
  // 3072 bytes on. The sum is in 64 bits so that large header values can't wrap past the size
  // check.
  const uint64_t start = uint64_t{header_size} + uint64_t{ncolors} * 12;
  if (start + uint64_t{line} * height > file.size() || line < width * (bits / 8)) return false;
  image.width = width;
  image.height = height;
  image.rgb.assign(size_t{width} * height * 3, 0);
  const uint32_t step = bits / 8;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *row = &file[start + uint64_t{y} * line];
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t *p = row + x * step;
      uint32_t v = 0;
      for (uint32_t b = 0; b < step; ++b) {
        // Byte order 0 means lowest byte first: 33 22 11 00 (hex) becomes 0x00112233, from which a
        // red mask of 0xFF0000 takes 0x11.
        v |= byte_order == 0 ? uint32_t{p[b]} << (8 * b) : uint32_t{p[b]} << (8 * (step - 1 - b));
      }
      for (int c = 0; c < 3; ++c) {
        image.rgb[(size_t{y} * width + x) * 3 + c] =
            static_cast<uint8_t>((v & masks[c]) >> Shift(masks[c]));
      }
    }
  }
  return true;
}

bool ReadPng(const std::string &path, Image &image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return false;
  // Set before PNG_IMAGE_SIZE, which works out the buffer from it: 640x480 needs 921600 bytes at 3
  // a pixel.
  png.format = PNG_FORMAT_RGB;
  image.width = png.width;
  image.height = png.height;
  image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
  if (png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) == 0) {
    png_image_free(&png);
    return false;
  }
  return true;
}

}  // namespace jex::player_test
