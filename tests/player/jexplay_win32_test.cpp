// jexplay.exe run for real (under Wine, on an X server such as Xvfb): the
// picture after a seek and a frame step is jexdump.exe's frame, a movie
// whose name holds spaces and letters outside ASCII plays and names the
// window, and --register and --unregister write and take back the file
// association in the current user's registry. Message boxes are kept off
// (JEXPLAY_NO_MESSAGE_BOX), so nothing waits for a click. The window tests
// skip without a display unless JEX_REQUIRE_X_TESTS asks that they run.
#include "win32_support.h"
// After windows.h, which they need.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace jex::player_test {
namespace {

// A movie of 10 frames a second, 256 x 160 pixels.
Bytes TenPerSecond(int frames) {
  MovieRecipe recipe;
  recipe.frames = frames;
  recipe.tick_us = 100000;
  return MakeMovie(recipe);
}

// Starts jexplay.exe on files of its own, without message boxes, drawing
// with SDL's software renderer (GDI: what the screenshot sees) and with
// no sound device.
class JexplayEnvironment {
 public:
  JexplayEnvironment() {
    SetEnvironmentVariableW(L"JEXPLAY_NO_MESSAGE_BOX", L"1");
    SetEnvironmentVariableW(L"SDL_RENDER_DRIVER", L"software");
    SetEnvironmentVariableW(L"SDL_AUDIODRIVER", L"dummy");
  }
};

class JexplayWindowTest : public WindowTest {
 protected:
  // jexdump.exe's frames of the movie, from frame 1 on.
  std::vector<Image> Dump(const std::string &movie) {
    const std::string out = dir_.Path("dump");
    Child jexdump(Quoted(JEX_TEST_JEXDUMP) + L" " + Quoted(movie) + L" " + Quoted(out));
    EXPECT_EQ(jexdump.Wait(kTimeoutMs), 0);
    std::vector<Image> frames;
    for (int f = 1;; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "\\frame_%05d.png", f);
      Image image;
      if (!ReadPngWic(out + name, image)) break;
      frames.push_back(std::move(image));
    }
    return frames;
  }

  // The window's inside, cut from a screenshot.
  bool Shot(Image &image) {
    RECT client;
    POINT origin = {0, 0};
    Image screen;
    if (!GetClientRect(window_, &client) || !ClientToScreen(window_, &origin) ||
        !Screenshot(screen)) {
      return false;
    }
    const LONG x0 = std::max(0L, origin.x), y0 = std::max(0L, origin.y);
    const LONG x1 = std::min<LONG>(static_cast<LONG>(screen.width), origin.x + client.right);
    const LONG y1 = std::min<LONG>(static_cast<LONG>(screen.height), origin.y + client.bottom);
    if (x1 <= x0 || y1 <= y0) return false;
    image.width = static_cast<uint32_t>(x1 - x0);
    image.height = static_cast<uint32_t>(y1 - y0);
    image.rgb.clear();
    for (LONG y = y0; y < y1; ++y) {
      const uint8_t *row = screen.At(static_cast<uint32_t>(x0), static_cast<uint32_t>(y));
      image.rgb.insert(image.rgb.end(), row, row + image.width * 3);
    }
    return true;
  }

  // Waits until the window shows the frame (an index into frames; -1: any).
  bool WaitForFrame(const std::vector<Image> &frames, int frame, int *shown = nullptr) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (Clock::now() < deadline && player_->running()) {
      Image shot;
      if (Shot(shot)) {
        for (int f = frame < 0 ? 0 : frame; f < static_cast<int>(frames.size()); ++f) {
          if (ShowsScaled(shot, frames[f])) {
            if (shown != nullptr) *shown = f;
            return true;
          }
          if (frame >= 0) break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // A key pressed and let go, with the scan code a keyboard would send.
  void Key(WPARAM key, bool extended = false) {
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC))
                        << 16;
    const LPARAM down = 1 | scan | (extended ? LPARAM{1} << 24 : 0);
    PostMessageW(window_, WM_KEYDOWN, key, down);
    PostMessageW(window_, WM_KEYUP, key, down | LPARAM{3} << 30);
  }

  void Start(const std::string &movie) {
    player_ = std::make_unique<Child>(Quoted(JEX_TEST_JEXPLAY) + L" " + Quoted(movie));
    ASSERT_TRUE(player_->started());
    window_ = WaitForWindow(*player_, L"SDL_app", nullptr);
    ASSERT_NE(window_, nullptr) << "no jexplay window";
  }

  const JexplayEnvironment environment_;
  WideTempDir dir_;
  std::unique_ptr<Child> player_;
  HWND window_ = nullptr;
};

TEST_F(JexplayWindowTest, AMovieWithAWideNameShowsTheDumpFramesAfterASeekAndAStep) {
  const std::string movie = dir_.Path("film \xC3\xA9t\xC3\xA9 \xE6\x98\xA0\xE7\x94\xBB.jex");
  ASSERT_TRUE(WriteFileBytes(movie, TenPerSecond(120)));
  const std::vector<Image> frames = Dump(movie);
  ASSERT_EQ(frames.size(), 120u);
  Start(movie);
  ASSERT_TRUE(WaitForFrame(frames, -1)) << "no frame of the movie";
  wchar_t title[128] = {};
  GetWindowTextW(window_, title, 128);
  EXPECT_STREQ(title, L"film \u00E9t\u00E9 \u6620\u753B.jex \u2014 jexplay");

  Key(VK_SPACE);  // paused: the clock stands still while the keys act
  Key(VK_HOME, true);
  EXPECT_TRUE(WaitForFrame(frames, 0)) << "not the first frame after Home";
  // Frame 51 starts 5 s after frame 1; a step shows frame 52.
  Key(VK_RIGHT, true);
  EXPECT_TRUE(WaitForFrame(frames, 50)) << "not the frame at 5 s after Right";
  Key(VK_OEM_PERIOD);
  EXPECT_TRUE(WaitForFrame(frames, 51)) << "not the next frame after '.'";
  Key(VK_OEM_COMMA);
  EXPECT_TRUE(WaitForFrame(frames, 50)) << "not the frame before after ','";
  Key('Q');
  EXPECT_EQ(player_->Wait(kTimeoutMs), 0);
}

TEST_F(JexplayWindowTest, ADamagedFileEndsWithStatusOneWithoutWaitingForAClick) {
  const std::string damaged = dir_.Path("d\xC3\xA9g\xC3\xA2t.jex");
  ASSERT_TRUE(WriteFileBytes(damaged, Bytes(4000, 'x')));
  Child player(Quoted(JEX_TEST_JEXPLAY) + L" " + Quoted(damaged));
  EXPECT_EQ(player.Wait(kTimeoutMs), 1);
}

TEST_F(JexplayWindowTest, StartedWithoutAMovieItAsksForOneAndEndsWhenNoneIsChosen) {
  Child player(Quoted(JEX_TEST_JEXPLAY));
  ASSERT_TRUE(player.started());
  const HWND dialog = WaitForWindow(player, L"#32770", nullptr);
  ASSERT_NE(dialog, nullptr) << "no Open dialog";
  wchar_t title[128] = {};
  GetWindowTextW(dialog, title, 128);
  EXPECT_STREQ(title, L"Open movies - jexplay");
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(player.Wait(kTimeoutMs), 0);
}

// The registry's text value, or "(none)".
std::wstring Value(const wchar_t *key, const wchar_t *name) {
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return L"(none)";
  }
  return value;
}

bool KeyExists(const wchar_t *key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

TEST(JexplayRegistryTest, RegisterWritesTheAssociationAndUnregisterTakesItBack) {
  const JexplayEnvironment environment;
  Child do_register(Quoted(JEX_TEST_JEXPLAY) + L" --register");
  ASSERT_EQ(do_register.Wait(kTimeoutMs), 0);
  EXPECT_EQ(Value(L"Software\\Classes\\.jex", nullptr), L"jexplay.Movie");
  EXPECT_EQ(Value(L"Software\\Classes\\.jex\\OpenWithProgids", L"jexplay.Movie"), L"");
  EXPECT_EQ(Value(L"Software\\Classes\\jexplay.Movie", nullptr), L"JEX movie");
  // The command holds the program's full name, which may differ in its
  // letters' case or form from the name it was started with.
  const std::wstring command =
      Value(L"Software\\Classes\\jexplay.Movie\\shell\\open\\command", nullptr);
  EXPECT_EQ(command.substr(0, 1), L"\"");
  EXPECT_NE(command.find(L"jexplay.exe\" \"%1\""), std::wstring::npos) << command;
  const std::wstring icon = Value(L"Software\\Classes\\jexplay.Movie\\DefaultIcon", nullptr);
  EXPECT_EQ(icon.substr(icon.size() < 2 ? 0 : icon.size() - 2), L",0") << icon;
  EXPECT_EQ(command.substr(0, command.find(L" \"%1\"")) + L",0", icon);

  Child unregister(Quoted(JEX_TEST_JEXPLAY) + L" --unregister");
  ASSERT_EQ(unregister.Wait(kTimeoutMs), 0);
  EXPECT_FALSE(KeyExists(L"Software\\Classes\\jexplay.Movie"));
  EXPECT_FALSE(KeyExists(L"Software\\Classes\\.jex"));
  // Once more: nothing left to take back is no error.
  Child again(Quoted(JEX_TEST_JEXPLAY) + L" --unregister");
  EXPECT_EQ(again.Wait(kTimeoutMs), 0);
}

TEST(JexplayRegistryTest, UnregisterLeavesAnotherProgramsAssociationAlone) {
  const JexplayEnvironment environment;
  Child do_register(Quoted(JEX_TEST_JEXPLAY) + L" --register");
  ASSERT_EQ(do_register.Wait(kTimeoutMs), 0);
  // Another program takes .jex files over.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\.jex", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t other[] = L"Other.Movie";
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(other), sizeof other);
  RegCloseKey(key);

  Child unregister(Quoted(JEX_TEST_JEXPLAY) + L" --unregister");
  ASSERT_EQ(unregister.Wait(kTimeoutMs), 0);
  EXPECT_EQ(Value(L"Software\\Classes\\.jex", nullptr), L"Other.Movie");
  EXPECT_EQ(Value(L"Software\\Classes\\.jex\\OpenWithProgids", L"jexplay.Movie"), L"(none)");
  EXPECT_FALSE(KeyExists(L"Software\\Classes\\jexplay.Movie"));
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\.jex");
}

}  // namespace
}  // namespace jex::player_test
