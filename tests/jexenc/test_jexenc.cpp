// Tests of the movie authoring tool: what it codes plays back exactly in
// the engine, it holds its rate and the format's limits, its sound lasts
// as long as the input and selects by track, bad input is refused with a
// message, and standard input gives the same movie as files.
#include <gtest/gtest.h>
#include <jex/movie.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "block_coder.h"
#include "coder16.h"
#include "memory/memory_clock.h"
#include "memory/memory_display.h"
#include "memory/memory_sound.h"
#include "movie_encoder.h"
#include "movie_writer.h"
#include "palette.h"
#include "picture_input.h"
#include "row_threads.h"
#include "sound_input.h"

namespace fs = std::filesystem;
using jex::encoder::BlockKind;

namespace {

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("jexenc_" + std::string(info->test_suite_name()) + "_" + info->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string &name) const { return (path_ / name).string(); }
  // Writes `picture` as the PNG named by printf-style `format` with `number`.
  bool WriteNumbered(const char *format, long number, const jexenc::Image &picture) const {
    char name[32];
    std::snprintf(name, sizeof name, format, number);
    return jexenc::WritePng(*this / name, picture);
  }
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

jexenc::Image MakeImage(uint32_t w, uint32_t h,
                        const std::function<void(uint32_t, uint32_t, uint8_t *)> &f) {
  jexenc::Image image;
  image.width = w;
  image.height = h;
  image.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) f(x, y, &image.rgb[(static_cast<size_t>(y) * w + x) * 3]);
  }
  return image;
}

// A smooth colourful texture shifted by (sx, sy), with a few hard edges.
jexenc::Image Texture(uint32_t w, uint32_t h, int sx, int sy) {
  return MakeImage(w, h, [&](uint32_t x, uint32_t y, uint8_t *p) {
    const double u = static_cast<double>(x) - sx, v = static_cast<double>(y) - sy;
    p[0] = static_cast<uint8_t>(128 + 100 * std::sin(u / 9.0) * std::cos(v / 13.0));
    p[1] = static_cast<uint8_t>(128 + 100 * std::sin((u + v) / 17.0));
    p[2] = (static_cast<int>(std::floor(u / 6)) + static_cast<int>(std::floor(v / 5))) % 3 == 0
               ? 220
               : 40;
  });
}

void WriteWav(const std::string &path, uint32_t rate, uint32_t channels,
              const std::vector<int16_t> &samples) {
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&](const char *t) { out.insert(out.end(), t, t + 4); };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  tag("RIFF");
  put(36 + data, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * 2, 4);
  put(channels * 2, 2);
  put(16, 2);
  tag("data");
  put(data, 4);
  for (int16_t s : samples) put(static_cast<uint16_t>(s), 2);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(out.data()), static_cast<std::streamsize>(out.size()));
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fixed palette: a 6 x 7 x 6 colour cube in entries 1 to 252.
jexenc::Palette CubePalette() {
  jexenc::Palette p;
  p.first = 1;
  p.count = 254;
  int i = 1;
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 7; ++g) {
      for (int b = 0; b < 6; ++b) {
        p.Set(static_cast<unsigned>(i++), static_cast<uint8_t>(r * 63 / 5),
              static_cast<uint8_t>(g * 63 / 6), static_cast<uint8_t>(b * 63 / 5));
      }
    }
  }
  return p;
}

const std::vector<BlockKind> kKinds8 = {BlockKind::kCopyOther,
                                        BlockKind::kUnchanged,
                                        BlockKind::kMotionAhead,
                                        BlockKind::kMotionBehind,
                                        BlockKind::kMotionNear,
                                        BlockKind::kMotionFar,
                                        BlockKind::kTwoColourPixels,
                                        BlockKind::kTwoColourCells,
                                        BlockKind::kTwoColourQuadrants,
                                        BlockKind::kTwoColourSides,
                                        BlockKind::kTwoColourLevels,
                                        BlockKind::kFourColourPixels,
                                        BlockKind::kFourColourCells,
                                        BlockKind::kFourColourWide,
                                        BlockKind::kFourColourTall,
                                        BlockKind::kFourColourQuadrants,
                                        BlockKind::kFourColourSides,
                                        BlockKind::kFourColourLevels,
                                        BlockKind::kRaw,
                                        BlockKind::kCells,
                                        BlockKind::kQuadrants,
                                        BlockKind::kSolid,
                                        BlockKind::kChecker};

// The 16-bit decoder has no checkerboard (its encoding 15 leaves the block
// unchanged, as 1 does).
const std::vector<BlockKind> kKinds16 = [] {
  std::vector<BlockKind> kinds = kKinds8;
  kinds.pop_back();
  return kinds;
}();

// Frames of a moving texture: a pan, a jump of 12 pixels, a still frame.
std::vector<jexenc::Image> MovingClip(uint32_t w, uint32_t h) {
  return {Texture(w, h, 0, 0), Texture(w, h, 3, 2), Texture(w, h, 15, 2), Texture(w, h, 15, 2),
          Texture(w, h, 18, 7)};
}

}  // namespace

// Every way of coding a block, forced on every block it can take, plays
// back in the engine exactly as the coder reconstructed it.
TEST(JexencCoding, EveryEncodingDecodesAsReconstructed8) {
  TempDir dir;
  const uint32_t w = 64, h = 48;
  const std::vector<jexenc::Image> clip = MovingClip(w, h);
  const jexenc::Palette palette = CubePalette();
  for (BlockKind kind : kKinds8) {
    SCOPED_TRACE(jex::encoder::KindName(kind));
    jexenc::BlockCoder coder(w, h, 6);
    coder.RestrictTo(static_cast<int>(kind));
    jexenc::NearestEntry nearest(palette);
    jex::writer::MovieWriter writer;
    writer.BeginChunk(jex::writer::kVideoSetup);
    writer.InitVideoBuffers(2, w / 8, h / 8);
    writer.EndOfChunk();
    std::vector<uint64_t> hashes;
    uint8_t host[768] = {};
    jex::encoder::EncodeStats stats;
    for (size_t f = 0; f < clip.size(); ++f) {
      std::vector<uint8_t> mapped;
      jexenc::MapPicture(clip[f], palette, nearest, f % 2 == 1, nullptr, nullptr, mapped);
      const jexenc::CodedFrame coded =
          coder.Code(clip[f], mapped, palette, nearest, 0, 50.0, 65000);
      stats.Add(coded.stats);
      writer.BeginChunk(jex::writer::kFrame);
      if (f == 0) writer.CreateTimer(8333, 8);
      writer.DecodingMap(coded.map);
      writer.VideoData(17, 3, 0, 0, w / 8, h / 8, coded.swap ? 1 : 0, coded.data);
      if (f == 0) {
        writer.SetPalette(
            1, jex::writer::Bytes(palette.rgb6.begin() + 3, palette.rgb6.begin() + 3 * 255));
        std::memcpy(host + 3, palette.rgb6.data() + 3, 3 * 254);
      }
      writer.ShowFrame(1, f == 0 ? 1 : 0, f == 0 ? 254 : 0);
      writer.EndOfChunk();
      hashes.push_back(jexenc::FrameHash(coder.shown().data(), coder.shown().size(), host));
    }
    const std::string path = dir / "kind.jex";
    WriteFile(path, writer.FinishStream());
    EXPECT_EQ(jexenc::VerifyMovie(path, hashes, 0), "");
    const BlockKind counted = kind == BlockKind::kUnchanged ? BlockKind::kSkipped : kind;
    EXPECT_GT(stats.Blocks(counted), 0u);
  }
}

// The choices a block keeps give the same pick at every lambda as all of
// them: the least distortion + lambda * bits, the first of equals. Random
// sets with equal costs and choices on one line among them.
TEST(JexencCoding, KeptChoicesPickAsAllChoicesDo) {
  struct Choice {
    uint32_t distortion;
    uint16_t bytes;
    int id;
  };
  const auto bytes_of = [](const Choice &c) { return c.bytes; };
  const auto pick = [](const std::vector<Choice> &choices, double lambda) {
    int best = -1;
    double best_j = 0;
    for (const Choice &c : choices) {
      const double j = c.distortion + lambda * (8.0 * c.bytes + 4.0);
      if (best < 0 || j < best_j) best = c.id, best_j = j;
    }
    return best;
  };
  std::mt19937 random(7);
  size_t kept_total = 0, all_total = 0;
  for (int set = 0; set < 2000; ++set) {
    std::vector<Choice> all;
    const int count = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      // Few distinct values, so that equal and collinear choices are common.
      const uint16_t bytes = static_cast<uint16_t>(random() % 9 * 2);
      const uint32_t distortion = static_cast<uint32_t>(random() % 9 * 1000 + (set % 3) * bytes);
      all.push_back(Choice{distortion, bytes, i});
    }
    std::sort(all.begin(), all.end(), [](const Choice &a, const Choice &b) {
      return a.bytes != b.bytes ? a.bytes < b.bytes : a.distortion < b.distortion;
    });
    for (size_t i = 0; i < all.size(); ++i) all[i].id = static_cast<int>(i);
    std::vector<Choice> kept = all;
    jexenc::KeepWorthwhile(kept, 0, bytes_of);
    kept_total += kept.size();
    all_total += all.size();
    // A sweep, and every lambda at which two choices cost the same.
    std::vector<double> lambdas;
    for (double lambda = 1e-3; lambda < 1e6; lambda *= 1.07) lambdas.push_back(lambda);
    for (const Choice &a : all) {
      for (const Choice &b : all) {
        if (b.bytes > a.bytes && b.distortion < a.distortion) {
          lambdas.push_back((a.distortion - b.distortion) / (8.0 * (b.bytes - a.bytes)));
        }
      }
    }
    for (double lambda : lambdas) {
      ASSERT_EQ(pick(kept, lambda), pick(all, lambda)) << "set " << set << " lambda " << lambda;
    }
  }
  EXPECT_LT(kept_total, all_total / 2);  // the pruning does prune
}

TEST(JexencCoding, EveryEncodingDecodesAsReconstructed16) {
  TempDir dir;
  const uint32_t w = 64, h = 48;
  const std::vector<jexenc::Image> clip = MovingClip(w, h);
  for (BlockKind kind : kKinds16) {
    SCOPED_TRACE(jex::encoder::KindName(kind));
    jexenc::Coder16 coder(w, h, 6);
    coder.RestrictTo(static_cast<int>(kind));
    jex::writer::MovieWriter writer;
    writer.BeginChunk(jex::writer::kVideoSetup);
    writer.InitVideoBuffers(2, w / 8, h / 8, 1, 1);
    writer.EndOfChunk();
    std::vector<uint64_t> hashes;
    jex::encoder::EncodeStats stats;
    for (size_t f = 0; f < clip.size(); ++f) {
      const jexenc::CodedFrame16 coded = coder.Code(clip[f], 0, 50.0, 65000);
      stats.Add(coded.stats);
      writer.BeginChunk(jex::writer::kFrame);
      if (f == 0) writer.CreateTimer(8333, 8);
      writer.DecodingMap(coded.map);
      writer.VideoData(17, 3, 0, 0, w / 8, h / 8, coded.swap ? 1 : 0, coded.data);
      writer.ShowFrame(1, 0, 0);
      writer.EndOfChunk();
      const std::vector<uint8_t> shown = coder.shown_bytes();
      hashes.push_back(jexenc::FrameHash(shown.data(), shown.size(), nullptr));
    }
    const std::string path = dir / "kind16.jex";
    WriteFile(path, writer.FinishStream());
    EXPECT_EQ(jexenc::VerifyMovie(path, hashes, 0), "");
    EXPECT_GT(stats.Blocks(kind), 0u);
  }
}

// The whole tool on a clip of moving pictures and a cut, in both modes,
// checked through the engine; the rate-distortion choice uses many
// encodings on its own.
TEST(JexencCoding, WholeMoviesPlayBackAsCoded) {
  TempDir dir;
  for (int i = 0; i < 12; ++i) {
    const jexenc::Image picture =
        i < 7 ? Texture(96, 64, 2 * i, i)
              : MakeImage(96, 64, [&](uint32_t x, uint32_t y, uint8_t *p) {
                  p[0] = static_cast<uint8_t>(x * 2 + i * 3);
                  p[1] = static_cast<uint8_t>(((x / 8 + y / 8) & 1) ? 200 : 30);
                  p[2] = static_cast<uint8_t>(y * 3);
                });
    ASSERT_TRUE(dir.WriteNumbered("f_%02ld.png", i + 3, picture));
  }
  for (bool high : {false, true}) {
    SCOPED_TRACE(high ? "16-bit" : "8-bit");
    jexenc::EncoderOptions o;
    o.rate = 60000;
    o.effort = 9;
    o.high_colour = high;
    const jexenc::EncodeReport r = jexenc::EncodeMovie(dir / "f_%02d.png", dir / "m.jex", o);
    EXPECT_TRUE(r.verified);
    EXPECT_EQ(r.frames.size(), 12u);
    EXPECT_EQ(r.width, 96u);
    EXPECT_EQ(r.height, 64u);
    if (!high) {
      EXPECT_EQ(r.scenes, 2u);
      EXPECT_GT(r.stats.skip_runs + r.stats.Blocks(BlockKind::kUnchanged), 0u);
    }
    EXPECT_GT(r.average_psnr, 20.0);
  }
}

// A still background under fresh grain in every picture: blocks are
// chosen by the change that shows, not by the grain, so once the first
// second has refined the picture at most a tenth of the blocks change
// from one frame to the next (75k at 320 x 240 is 300k at 640 x 480).
TEST(JexencCoding, StillGrainDoesNotShimmer) {
  TempDir dir;
  const uint32_t w = 320, h = 240;
  const jexenc::Image still = Texture(w, h, 0, 0);
  std::mt19937 random(11);
  std::normal_distribution<double> grain(0.0, 8.0);
  const int frames = 18;
  for (int i = 0; i < frames; ++i) {
    jexenc::Image picture = still;
    for (uint8_t &v : picture.rgb) {
      v = static_cast<uint8_t>(std::clamp(v + grain(random), 0.0, 255.0));
    }
    ASSERT_TRUE(dir.WriteNumbered("g%02ld.png", i, picture));
  }
  for (const uint64_t rate : {75000ull, 300000ull}) {
    SCOPED_TRACE(rate);
    jexenc::EncoderOptions o;
    o.rate = rate;
    const jexenc::EncodeReport r = jexenc::EncodeMovie(dir.path().string(), dir / "g.jex", o);
    ASSERT_EQ(r.frames.size(), static_cast<size_t>(frames));
    for (size_t f = 15; f < r.frames.size(); ++f) {
      EXPECT_LE(r.frames[f].changed_blocks, (w / 8) * (h / 8) / 10) << "frame " << f + 1;
    }
  }
}

namespace {

// A cutscene's colours: a fade in from black to a colourful picture, a
// hold, a cross-fade to a blue one, a hold, a fade to black, black.
std::vector<jexenc::Image> FadeClip(uint32_t w, uint32_t h) {
  const jexenc::Image a = Texture(w, h, 0, 0);
  const jexenc::Image b = MakeImage(w, h, [&](uint32_t x, uint32_t y, uint8_t *p) {
    const double u = x, v = y;
    p[0] = static_cast<uint8_t>(30 + 25 * std::sin(u / 11.0 + v / 7.0));
    p[1] = static_cast<uint8_t>(60 + 40 * std::cos(v / 15.0));
    p[2] = static_cast<uint8_t>(170 + 70 * std::sin((u - v) / 19.0));
  });
  auto mix = [&](const jexenc::Image &p, const jexenc::Image &q, double t, double level) {
    jexenc::Image out = p;
    for (size_t i = 0; i < out.rgb.size(); ++i) {
      out.rgb[i] = static_cast<uint8_t>(std::lround(level * ((1 - t) * p.rgb[i] + t * q.rgb[i])));
    }
    return out;
  };
  std::vector<jexenc::Image> clip;
  for (int i = 0; i < 12; ++i) clip.push_back(mix(a, a, 0, i / 12.0));
  for (int i = 0; i < 5; ++i) clip.push_back(a);
  for (int i = 1; i <= 15; ++i) clip.push_back(mix(a, b, i / 15.0, 1));
  for (int i = 0; i < 5; ++i) clip.push_back(b);
  for (int i = 1; i <= 12; ++i) clip.push_back(mix(b, b, 0, 1 - i / 12.0));
  for (int i = 0; i < 3; ++i) clip.push_back(mix(b, b, 0, 0));
  return clip;
}

}  // namespace

// Fades and cross-fades: the palette follows the colours from frame to
// frame (palette records and the show-frame range, checked through the
// engine), a fresh palette comes when the drift is too large, black comes
// out black, and no frame falls far below the others.
TEST(JexencPalette, FollowsFadesAndCrossFades) {
  TempDir dir;
  const uint32_t w = 160, h = 120;
  const std::vector<jexenc::Image> clip = FadeClip(w, h);
  for (size_t i = 0; i < clip.size(); ++i) {
    ASSERT_TRUE(dir.WriteNumbered("f%02ld.png", static_cast<long>(i), clip[i]));
  }
  // 18750 bytes per second at 160 x 120 is 300k at 640 x 480.
  for (const uint64_t rate : {18750ull, 37500ull}) {
    SCOPED_TRACE(rate);
    jexenc::EncoderOptions o;
    o.rate = rate;
    const jexenc::EncodeReport eight = jexenc::EncodeMovie(dir.path().string(), dir / "m.jex", o);
    o.high_colour = true;
    const jexenc::EncodeReport high = jexenc::EncodeMovie(dir.path().string(), dir / "h.jex", o);
    ASSERT_EQ(eight.frames.size(), clip.size());
    EXPECT_TRUE(eight.verified);  // the palette records play as coded
    EXPECT_GE(eight.average_psnr, high.average_psnr - 3.0);
    for (const jexenc::FrameReport &f : eight.frames) EXPECT_GE(f.psnr, 25.0) << f.number;
    for (size_t i = clip.size() - 3; i < clip.size(); ++i) {
      EXPECT_EQ(eight.frames[i].psnr, 99.0) << "black is not black in frame " << i + 1;
    }
    EXPECT_GT(eight.followed_palettes, clip.size() / 4);
    EXPECT_LT(eight.fresh_palettes, clip.size() / 3);
  }
}

// A fade in from black to a picture of many colours (three colour waves
// and grain): the palette made for a dim picture cannot show the bright
// one, so fresh palettes come as the picture gains contrast, and the
// frames of the fade come out nearly as well as the picture held after it.
TEST(JexencPalette, FreshPalettesAsAFadeInGainsContrast) {
  TempDir dir;
  std::mt19937 grain(3);
  const jexenc::Image picture = MakeImage(160, 120, [&](uint32_t x, uint32_t y, uint8_t *p) {
    const int g = static_cast<int>(grain() % 9) - 4;
    p[0] = static_cast<uint8_t>(120 + 90 * std::sin(x / 9.0) * std::cos(y / 6.0) + g);
    p[1] = static_cast<uint8_t>(128 + 80 * std::sin((x + 2.0 * y) / 13.0) + g);
    p[2] = static_cast<uint8_t>(((x / 10 + y / 8) % 4) * 50 + 40 + g);
  });
  constexpr int kFade = 16, kHold = 6;
  for (int i = 0; i < kFade + kHold; ++i) {
    jexenc::Image frame = picture;
    for (uint8_t &v : frame.rgb) v = static_cast<uint8_t>(v * std::min(i, kFade) / kFade);
    ASSERT_TRUE(dir.WriteNumbered("f%02ld.png", i, frame));
  }
  jexenc::EncoderOptions o;
  o.rate = 18750;  // 300k at 640 x 480
  const jexenc::EncodeReport r = jexenc::EncodeMovie(dir.path().string(), dir / "m.jex", o);
  ASSERT_EQ(r.frames.size(), static_cast<size_t>(kFade + kHold));
  const double held = r.frames.back().psnr;
  for (int i = 1; i < kFade; ++i) EXPECT_GE(r.frames[i].psnr, held - 3.0) << "frame " << i + 1;
  EXPECT_GE(r.fresh_palettes, 3u);
}

// Cuts given by hand and a palette interval bring fresh palettes where
// the pictures alone would not.
TEST(JexencPalette, CutsAndIntervalGiveFreshPalettes) {
  TempDir dir;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(jexenc::WritePng(dir / ("p" + std::to_string(i) + ".png"), Texture(64, 32, i, 0)));
  }
  struct Case {
    std::vector<uint64_t> cuts;
    uint32_t interval;
    uint32_t fresh;
  } cases[] = {{{}, 0, 1}, {{3}, 0, 2}, {{3, 4, 99}, 0, 3}, {{}, 4, 3}, {{3}, 4, 3}, {{}, 1, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.cuts.size()) + " cuts, interval " + std::to_string(c.interval));
    jexenc::EncoderOptions o;
    o.cuts = c.cuts;
    o.palette_interval = c.interval;
    const jexenc::EncodeReport r = jexenc::EncodeMovie(dir.path().string(), dir / "m.jex", o);
    EXPECT_EQ(r.fresh_palettes, c.fresh);
    EXPECT_TRUE(r.verified);
  }
}

// The report names the worst frame and warns about frames far below the
// average; a 16-bit movie's report says where it can be played.
TEST(JexencReport, NamesTheWorstFrameAndWarns) {
  TempDir dir;
  std::mt19937 random(2);
  for (int i = 0; i < 8; ++i) {
    const jexenc::Image picture =
        i != 5 ? MakeImage(64, 32,
                           [](uint32_t, uint32_t, uint8_t *p) { p[0] = 90, p[1] = 30, p[2] = 200; })
               : MakeImage(64, 32, [&](uint32_t, uint32_t, uint8_t *p) {
                   const uint32_t v = random();
                   p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8),
                   p[2] = static_cast<uint8_t>(v >> 16);
                 });
    ASSERT_TRUE(jexenc::WritePng(dir / ("p" + std::to_string(i) + ".png"), picture));
  }
  jexenc::EncoderOptions o;
  o.rate = 20000;
  const jexenc::EncodeReport r = jexenc::EncodeMovie(dir.path().string(), dir / "m.jex", o);
  EXPECT_EQ(r.worst_frame, 6u);
  EXPECT_EQ(r.worst_psnr, r.frames[5].psnr);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("1 frame(s) more than 6 dB below the average: 6"), std::string::npos)
      << r.warnings[0];
  o.high_colour = true;
  const jexenc::EncodeReport high = jexenc::EncodeMovie(dir.path().string(), dir / "m.jex", o);
  ASSERT_FALSE(high.notes.empty());
  EXPECT_NE(high.notes.back().find("jexplay or the browser player"), std::string::npos);
}

// --quality asks for a picture quality: every step of 10 raises the
// average PSNR visibly, up to the palette's ceiling (8-bit) or to the
// highest step (16-bit).
TEST(JexencQuality, EveryStepOfTenShows) {
  TempDir dir;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        jexenc::WritePng(dir / ("p" + std::to_string(i) + ".png"), Texture(80, 64, 2 * i, i)));
  }
  for (const bool high : {false, true}) {
    SCOPED_TRACE(high ? "16-bit" : "8-bit");
    std::vector<double> psnr;
    for (int q = 0; q <= 100; q += 10) {
      jexenc::EncoderOptions o;
      o.quality = q;
      o.high_colour = high;
      psnr.push_back(jexenc::EncodeMovie(dir.path().string(), dir / "m.jex", o).average_psnr);
    }
    const double ceiling = psnr.back();
    for (size_t i = 1; i < psnr.size(); ++i) {
      if (psnr[i - 1] < ceiling - 1.5) {
        EXPECT_GE(psnr[i] - psnr[i - 1], 1.5) << "quality " << 10 * i;
      } else {
        EXPECT_GE(psnr[i], psnr[i - 1] - 0.05) << "quality " << 10 * i;
      }
    }
    EXPECT_LT(psnr[0], 21.0);
    EXPECT_GT(ceiling, 34.0);
  }
}

// Pictures are read ahead on a thread, and rows of blocks, palette
// mapping and the following of colours run on threads: the movie, 8-bit
// or 16-bit, is the same byte for byte whatever their number. (Motion, a
// cut, then a fade to black, whose palette entries follow the colours.)
TEST(JexencThreads, SameMovieForAnyNumberOfThreads) {
  TempDir dir;
  for (int i = 0; i < 24; ++i) {
    jexenc::Image picture = i < 5 ? Texture(160, 120, 3 * i, i) : Texture(160, 120, -40, 45);
    if (i >= 10) {
      for (uint8_t &v : picture.rgb) v = static_cast<uint8_t>(v * (24 - i) / 14);
    }
    ASSERT_TRUE(dir.WriteNumbered("p%02ld.png", i, picture));
  }
  fs::create_directories(dir.path() / "out");
  for (const bool high_colour : {false, true}) {
    SCOPED_TRACE(high_colour ? "16-bit" : "8-bit");
    std::vector<uint8_t> first;
    for (const uint32_t threads : {1u, 2u, 3u, 16u}) {
      SCOPED_TRACE(threads);
      jexenc::EncoderOptions o;
      o.rate = 40000;
      o.effort = high_colour ? 6 : 4;  // 6: the 16-bit coder's copies from both buffers too
      o.high_colour = high_colour;
      o.threads = threads;
      const jexenc::EncodeReport report =
          jexenc::EncodeMovie(dir.path().string(), dir / "out/m.jex", o);
      if (!high_colour) {
        EXPECT_GT(report.followed_palettes, 0u);
      }
      const std::vector<uint8_t> movie = ReadFile(dir / "out/m.jex");
      if (first.empty()) {
        first = movie;
      } else {
        EXPECT_TRUE(movie == first);
      }
    }
    EXPECT_GT(first.size(), 1000u);
  }
}

// Rows split over threads are each worked once, whoever calls: several
// threads at once, and calls from inside a run (which work alone while the
// helpers are taken).
TEST(JexencThreads, EveryRowIsWorkedOnceFromAnyCaller) {
  constexpr uint32_t kRows = 500;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<std::atomic<int>>> worked(3);
    std::vector<std::atomic<int>> nested(3);
    std::vector<std::thread> callers;
    for (size_t c = 0; c < worked.size(); ++c) {
      worked[c] = std::vector<std::atomic<int>>(kRows);
      callers.emplace_back([&, c] {
        jexenc::RunOnRows(
            kRows, 1 + static_cast<uint32_t>(c + round) % 4, [&](uint32_t from, uint32_t to) {
              for (uint32_t r = from; r < to; ++r) ++worked[c][r];
              if (from == 0) {
                jexenc::RunOnRows(
                    10, 2, [&](uint32_t a, uint32_t b) { nested[c] += static_cast<int>(b - a); });
              }
            });
      });
    }
    for (std::thread &t : callers) t.join();
    for (size_t c = 0; c < worked.size(); ++c) {
      for (uint32_t r = 0; r < kRows; ++r)
        ASSERT_EQ(worked[c][r], 1) << "caller " << c << " row " << r;
      EXPECT_EQ(nested[c], 10);
    }
  }
}

// A damaged picture in the middle (cut short, or of another size) stops
// the movie with the same message, whether the pictures are read ahead on
// a thread or in turn.
TEST(JexencThreads, DamagedPictureReadAheadFailsTheSame) {
  struct Case {
    const char *name;
    std::function<void(const fs::path &)> spoil;  // spoils p20.png
    const char *message;
  };
  const Case cases[] = {
      {"cut short", [](const fs::path &p) { fs::resize_file(p, 60); }, "p20.png: damaged PNG"},
      // Refused from its header when read ahead, as when read in turn.
      {"another size",
       [](const fs::path &p) { ASSERT_TRUE(jexenc::WritePng(p.string(), Texture(80, 48, 1, 0))); },
       "p20.png: the picture size changes from 64 x 48 to 80 x 48"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (int i = 0; i < 30; ++i) {
      ASSERT_TRUE(dir.WriteNumbered("p%02ld.png", i, Texture(64, 48, i, 0)));
    }
    c.spoil(dir / "p20.png");
    fs::create_directories(dir.path() / "out");
    std::vector<std::string> messages;
    for (const uint32_t threads : {1u, 2u}) {
      jexenc::EncoderOptions o;
      o.threads = threads;
      try {
        jexenc::EncodeMovie(dir.path().string(), dir / "out/m.jex", o);
        ADD_FAILURE() << "accepted";
      } catch (const jexenc::InputError &e) {
        messages.push_back(e.what());
      }
      EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], messages[1]);
    EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
  }
}

// Fresh noise in every picture and two cuts, so that every frame could
// spend far more than its share: every one-second window stays within 10%
// of the rate, sound included.
TEST(JexencRate, HeldWithinTenPercentOnNoiseAndCuts) {
  TempDir dir;
  std::mt19937 random(7);
  for (int i = 0; i < 45; ++i) {
    const int scene = i / 15;
    const jexenc::Image picture = MakeImage(128, 96, [&](uint32_t, uint32_t, uint8_t *p) {
      const uint8_t n = static_cast<uint8_t>(random() & 0xFF);
      p[0] = static_cast<uint8_t>(scene == 0 ? n : n / 4);
      p[1] = static_cast<uint8_t>(scene == 1 ? n : n / 3);
      p[2] = static_cast<uint8_t>(scene == 2 ? n : 255 - n / 2);
    });
    ASSERT_TRUE(dir.WriteNumbered("n%03ld.png", i, picture));
  }
  std::vector<int16_t> tone(44100 * 2 * 3);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(9000 * std::sin(static_cast<double>(i) * 0.031));
  }
  WriteWav(dir / "tone.wav", 44100, 2, tone);
  for (uint64_t rate : {60000ull, 150000ull}) {
    SCOPED_TRACE(rate);
    jexenc::EncoderOptions o;
    o.rate = rate;
    o.effort = 1;
    o.audio = {dir / "tone.wav"};
    const jexenc::EncodeReport r = jexenc::EncodeMovie(dir.path().string(), dir / "n.jex", o);
    EXPECT_TRUE(r.verified);
    EXPECT_LE(r.max_window, static_cast<uint64_t>(1.1 * static_cast<double>(rate)));
    EXPECT_GE(r.min_window, static_cast<uint64_t>(0.9 * static_cast<double>(rate)));
    EXPECT_LE(r.largest_chunk, 65535u);
  }
}

// A rate the movie cannot hold (its sound and the coarsest pictures need
// more) is an error that names the lowest that works; with rate_floor_ok
// the movie is made at that rate. A low rate that can be held is held,
// even at 640 x 480 with stereo sound.
TEST(JexencRate, UnreachableRateNamesTheLowest) {
  TempDir dir;
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(
        jexenc::WritePng(dir / ("p" + std::to_string(i) + ".png"), Texture(640, 480, 4 * i, i)));
  }
  std::vector<int16_t> tone(47040 * 2);  // as long as the 16 pictures
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(9000 * std::sin(static_cast<double>(i) * 0.031));
  }
  fs::create_directories(dir.path() / "s");
  WriteWav(dir / "s/tone.wav", 44100, 2, tone);
  jexenc::EncoderOptions o;
  o.audio = {dir / "s/tone.wav"};
  o.effort = 0;
  o.rate = 20000;
  uint64_t lowest = 0;
  try {
    jexenc::EncodeMovie(dir.path().string(), dir / "s/m.jex", o);
    ADD_FAILURE() << "accepted";
  } catch (const jexenc::InputError &e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("--rate-floor-ok"), std::string::npos) << message;
    const size_t at = message.find("give --rate ");
    ASSERT_NE(at, std::string::npos) << message;
    lowest = 1000 * std::stoull(message.substr(at + 12));
  }
  EXPECT_GT(lowest, 45000u);  // the sound alone is about 44 kB/s
  EXPECT_LT(lowest, 60000u);
  EXPECT_FALSE(fs::exists(dir / "s/m.jex"));
  for (const bool floor_ok : {true, false}) {
    SCOPED_TRACE(floor_ok);
    o.rate_floor_ok = floor_ok;
    o.rate = floor_ok ? 20000 : 60000;
    const jexenc::EncodeReport r = jexenc::EncodeMovie(dir.path().string(), dir / "s/m.jex", o);
    EXPECT_EQ(r.rate, floor_ok ? lowest : 60000u);
    EXPECT_LE(r.max_window, static_cast<uint64_t>(1.1 * static_cast<double>(r.rate)));
    const bool raised = std::any_of(r.notes.begin(), r.notes.end(), [](const std::string &n) {
      return n.find("rate is raised") != std::string::npos;
    });
    EXPECT_EQ(raised, floor_ok);
  }
}

// A full-size picture of noise at a rate far above what a chunk holds:
// the coder stays within the chunk limit in both modes.
TEST(JexencRate, DetailedPictureFitsTheChunkLimit) {
  TempDir dir;
  std::mt19937 random(3);
  const jexenc::Image noise = MakeImage(640, 480, [&](uint32_t, uint32_t, uint8_t *p) {
    const uint32_t v = random();
    p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8),
    p[2] = static_cast<uint8_t>(v >> 16);
  });
  ASSERT_TRUE(jexenc::WritePng(dir / "big.png", noise));
  for (bool high : {false, true}) {
    jexenc::EncoderOptions o;
    o.rate = 5000000;
    o.effort = 0;
    o.high_colour = high;
    const jexenc::EncodeReport r = jexenc::EncodeMovie(dir / "big.png", dir / "big.jex", o);
    EXPECT_TRUE(r.verified);
    EXPECT_LE(r.largest_chunk, 65535u);
    EXPECT_GT(r.largest_chunk, 30000u);
  }
}

namespace {

// Plays a movie on the virtual clock with the given track and returns
// the sound as decoded (16-bit samples) and the number of shown frames.
std::vector<int16_t> PlaySound(const std::string &path, uint32_t track, uint32_t *frames) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  jex::memory::VirtualClock clock;
  jex::memory::MemoryDisplay display;
  jex::memory::MemorySound sound(clock);
  SetMovieMemory([](uint32_t size) { return std::malloc(size); }, [](void *p) { std::free(p); });
  SetMovieReader([](MovieStream s, void *dest, uint32_t count) -> int32_t {
    return std::fread(dest, 1, count, reinterpret_cast<std::FILE *>(s)) == count ? 1 : 0;
  });
  SetMovieDisplay(display.table());
  SetMovieClock(clock.table());
  SetMovieSound(sound.table());
  SetMovieShowFrame(nullptr);
  SetMoviePalette(nullptr);
  SetMovieScreen(640, 480, 0, 0, nullptr, 0, 0, nullptr, 1);
  int32_t result = PrepMovie(reinterpret_cast<MovieStream>(file), 0, 0, track);
  *frames = 0;
  while (result == MOVIE_OK) {
    result = StepMovie();
    if (result == MOVIE_OK) ++*frames;
  }
  EXPECT_EQ(result, MOVIE_END);
  CloseMovie();
  SetMovieSound(nullptr);
  SetMovieDisplay(nullptr);
  SetMovieClock(nullptr);
  std::fclose(file);
  const std::vector<uint8_t> &bytes = sound.soundtrack();
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Index of the sample frame after the last one louder than `level`.
size_t SoundEnd(const std::vector<int16_t> &s, int level) {
  for (size_t i = s.size(); i > 0; --i) {
    if (std::abs(s[i - 1]) > level) return (i - 1) / 2 + 1;
  }
  return 0;
}

}  // namespace

// Two tracks of different lengths, rates and channel counts: each lasts
// as long as its file (within one frame), starts with the first picture,
// and the track number selects it. The movie goes on past its last
// picture while sound remains.
TEST(JexencSound, LastsAsLongAsItsFileAndTracksSelect) {
  TempDir dir;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(dir.WriteNumbered("p%ld.png", i, Texture(32, 16, i, 0)));
  }
  // Track 0: 2.0 s of stereo at 44100 Hz, a slow wave around 6000.
  std::vector<int16_t> a(44100 * 2 * 2);
  for (size_t i = 0; i < a.size(); i += 2) {
    a[i] = static_cast<int16_t>(6000 + 2000 * std::sin(static_cast<double>(i) / 500.0));
    a[i + 1] = static_cast<int16_t>(-6000);
  }
  WriteWav(dir / "a.wav", 44100, 2, a);
  // Track 1: 0.5 s of mono at 11025 Hz, steady at 3000.
  WriteWav(dir / "b.wav", 11025, 1, std::vector<int16_t>(11025 / 2, 3000));
  jexenc::EncoderOptions o;
  o.rate = 100000;
  o.audio = {dir / "a.wav", dir / "b.wav"};
  const jexenc::EncodeReport r = jexenc::EncodeMovie(dir.path().string(), dir / "s.jex", o);
  EXPECT_TRUE(r.verified);
  const size_t frame = 22050 / 15;
  uint32_t frames = 0;
  const std::vector<int16_t> first = PlaySound(dir / "s.jex", 0, &frames);
  EXPECT_NEAR(static_cast<double>(SoundEnd(first, 1000)), 2.0 * 22050, frame);
  EXPECT_NEAR(frames, 30.0, 1.0);  // 2 s of sound at 15 frames per second
  ASSERT_GT(first.size(), 200u);
  EXPECT_NEAR(first[100], 6000, 2500);  // sound from the first picture on
  EXPECT_NEAR(first[101], -6000, 500);
  const std::vector<int16_t> second = PlaySound(dir / "s.jex", 1, &frames);
  EXPECT_NEAR(static_cast<double>(SoundEnd(second, 1000)), 0.5 * 22050, frame);
  ASSERT_GT(second.size(), 2000u);
  EXPECT_NEAR(second[2000], 3000, 300);  // mono doubled into both channels
  EXPECT_NEAR(second[2001], 3000, 300);
  // A track the movie does not have plays silence, in time.
  const std::vector<int16_t> none = PlaySound(dir / "s.jex", 5, &frames);
  EXPECT_EQ(SoundEnd(none, 0), 0u);
  EXPECT_NEAR(frames, 30.0, 1.0);
  // The same input makes the same movie, sample rate conversion included.
  jexenc::EncodeMovie(dir.path().string(), dir / "again.jex", o);
  EXPECT_EQ(ReadFile(dir / "again.jex"), ReadFile(dir / "s.jex"));
}

// More than two channels are mixed down with the usual weights (centre
// and surrounds at -3 dB, low-frequency effects left out), scaled so that
// nothing clips: the centre's dialogue is kept in both sides.
TEST(JexencSound, SurroundIsMixedDownKeepingTheCentre) {
  TempDir dir;
  // 5.1 in the WAV order: left, right, centre, LFE, left and right surround.
  const int16_t levels[6] = {4000, 0, 8000, 20000, 2000, -2000};
  std::vector<int16_t> six;
  for (int i = 0; i < 22050; ++i) six.insert(six.end(), levels, levels + 6);
  WriteWav(dir / "six.wav", 22050, 6, six);
  // The same with only the centre speaking.
  std::vector<int16_t> centre(22050 * 6, 0);
  for (size_t i = 2; i < centre.size(); i += 6) centre[i] = 8000;
  WriteWav(dir / "centre.wav", 22050, 6, centre);
  const double k = std::sqrt(0.5), norm = 1 + 2 * k;
  struct Case {
    const char *file;
    uint32_t channels;
    double left, right;
  } cases[] = {
      {"six.wav", 2, (4000 + k * 8000 + k * 2000) / norm, (k * 8000 - k * 2000) / norm},
      {"six.wav", 1, (2000 + k * 8000) / norm, (2000 + k * 8000) / norm},
      {"centre.wav", 2, k * 8000 / norm, k * 8000 / norm},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " to " + std::to_string(c.channels));
    jexenc::SoundReader reader(dir / c.file, 22050, c.channels);
    EXPECT_NE(reader.mix_note().find("6 channels mixed down"), std::string::npos);
    EXPECT_NE(reader.mix_note().find("low-frequency effects left out"), std::string::npos);
    const std::vector<int16_t> out = jexenc::ReadWholeSound(reader, c.channels);
    ASSERT_EQ(out.size(), 22050u * c.channels);
    EXPECT_NEAR(out[1000 * c.channels], c.left, 1.0);
    EXPECT_NEAR(out[1000 * c.channels + c.channels - 1], c.right, 1.0);
  }
  // A full-scale 5.1 mix stays within full scale.
  std::vector<int16_t> loud(2205 * 6, 32767);
  WriteWav(dir / "loud.wav", 22050, 6, loud);
  jexenc::SoundReader reader(dir / "loud.wav", 22050, 2);
  const std::vector<int16_t> out = jexenc::ReadWholeSound(reader, 2);
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(out[100], 32767 * (1 + 2 * k) / norm, 2.0);
  // The movie's report says what was mixed.
  ASSERT_TRUE(jexenc::WritePng(dir / "p.png", Texture(32, 16, 0, 0)));
  jexenc::EncoderOptions o;
  o.audio = {dir / "centre.wav"};
  o.stereo = false;
  const jexenc::EncodeReport r = jexenc::EncodeMovie(dir / "p.png", dir / "m.jex", o);
  ASSERT_EQ(r.notes.size(), 2u);  // the mix, and the picture held for the sound
  EXPECT_NE(r.notes[0].find("6 channels mixed down to mono"), std::string::npos) << r.notes[0];
}

// The soundtrack ends with the pictures (within one frame): a sound as
// long as the pictures or shorter adds no frames and no sound after them;
// a longer one holds the last picture, or is cut with --trim-sound; the
// report says which.
TEST(JexencSound, SoundtrackEndsWithThePictures) {
  TempDir dir;
  for (int i = 0; i < 30; ++i) {  // 2 s at 15 frames per second
    ASSERT_TRUE(jexenc::WritePng(dir / ("p" + std::to_string(i) + ".png"), Texture(32, 16, i, 0)));
  }
  fs::create_directories(dir.path() / "out");
  struct Case {
    double seconds;
    bool trim;
    size_t frames;
    const char *note;
  } cases[] = {{2.0, false, 30, nullptr},       {1.0, false, 30, nullptr},
               {0.05, false, 30, nullptr},      {3.0, false, 45, "longer than the pictures"},
               {3.0, true, 30, "sound is cut"}, {2.0, true, 30, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + (c.trim ? " trimmed" : ""));
    WriteWav(dir / "out/s.wav", 44100, 2,
             std::vector<int16_t>(static_cast<size_t>(44100 * c.seconds) * 2, 5000));
    jexenc::EncoderOptions o;
    o.rate = 100000;
    o.audio = {dir / "out/s.wav"};
    o.trim_sound = c.trim;
    const jexenc::EncodeReport r = jexenc::EncodeMovie(dir.path().string(), dir / "out/m.jex", o);
    EXPECT_EQ(r.frames.size(), c.frames);
    const double per_frame = 22050 / r.fps;
    uint32_t shown = 0;
    const std::vector<int16_t> sound = PlaySound(dir / "out/m.jex", 0, &shown);
    EXPECT_EQ(shown, c.frames);
    EXPECT_NEAR(static_cast<double>(sound.size() / 2), c.frames * per_frame, per_frame + 1);
    const double heard = std::min(c.seconds * 22050, c.frames * per_frame);
    EXPECT_NEAR(static_cast<double>(SoundEnd(sound, 1000)), heard, per_frame);
    if (c.note == nullptr) {
      EXPECT_TRUE(r.notes.empty()) << r.notes[0];
    } else {
      ASSERT_EQ(r.notes.size(), 1u);
      EXPECT_NE(r.notes[0].find(c.note), std::string::npos) << r.notes[0];
    }
  }
}

// Every input rate, from the lowest to the highest the reader takes, comes
// out at the movie's rate with all of its length and level.
TEST(JexencSound, EveryInputRateKeepsItsLengthAndLevel) {
  TempDir dir;
  for (const uint32_t rate :
       {jexenc::kMinSoundRate, 11025u, 22050u, 44100u, jexenc::kMaxInputSoundRate}) {
    const std::string wav = dir / "steady.wav";
    WriteWav(wav, rate, 1, std::vector<int16_t>(rate * 3 / 2, 3000));
    jexenc::SoundReader reader(wav, 22050, 2);
    const std::vector<int16_t> out = jexenc::ReadWholeSound(reader, 2);
    EXPECT_NEAR(static_cast<double>(out.size() / 2), 1.5 * 22050, 64) << rate;
    ASSERT_GT(out.size(), 22050u) << rate;
    EXPECT_NEAR(out[22050], 3000, 30) << rate;
    EXPECT_NEAR(out[22051], 3000, 30) << rate;
  }
}

namespace {

// A flat picture whose red and green bytes spell out `n`, so that the
// order in which pictures are read can be checked.
jexenc::Image Numbered(uint32_t n) {
  return MakeImage(16, 8, [&](uint32_t, uint32_t, uint8_t *p) {
    p[0] = static_cast<uint8_t>(n), p[1] = static_cast<uint8_t>(n >> 8), p[2] = 7;
  });
}

std::vector<uint32_t> ReadOrder(jexenc::PictureSource &source) {
  std::vector<uint32_t> order;
  jexenc::Image picture;
  while (source.Next(picture)) order.push_back(picture.rgb[0] | (picture.rgb[1] << 8));
  return order;
}

// Names of the files left in a folder.
std::vector<std::string> Listing(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(JexencInput, NaturalOrderComparesNumbersByValue) {
  struct Case {
    const char *a, *b;
    bool less;
  } cases[] = {{"frame2.png", "frame10.png", true},
               {"frame10.png", "frame2.png", false},
               {"frame9.png", "frame09.png", false},
               {"frame09.png", "frame9.png", true},
               {"a1b2", "a1b10", true},
               {"a", "a1", true},
               {"b1", "a2", false},
               {"x100", "x099", false},
               {"shot2_10", "shot10_2", true},
               {"same", "same", false}};
  for (const Case &c : cases) EXPECT_EQ(jexenc::NaturalLess(c.a, c.b), c.less) << c.a << " " << c.b;
}

TEST(JexencInput, FolderIsReadInNaturalOrder) {
  TempDir dir;
  for (uint32_t n = 1; n <= 12; ++n) {
    ASSERT_TRUE(jexenc::WritePng(dir / ("frame" + std::to_string(n) + ".png"), Numbered(n)));
  }
  WriteFile(dir / "notes.txt", {'x'});
  const auto source = jexenc::OpenPictures(dir.path().string());
  EXPECT_EQ(ReadOrder(*source), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// A missing number in a sequence is an error that names the file; with
// gaps allowed the files there are come in the order of their numbers.
TEST(JexencInput, GapInNumberedPicturesIsAnError) {
  TempDir dir;
  for (uint32_t n : {3u, 4u, 5u, 6u, 8u, 9u, 12u, 100u}) {
    ASSERT_TRUE(dir.WriteNumbered("f_%04ld.png", n, Numbered(n)));
  }
  ASSERT_TRUE(jexenc::WritePng(dir / "f_00007.png", Numbered(7)));  // not of the pattern
  const std::string pattern = dir / "f_%04d.png";
  try {
    jexenc::OpenPictures(pattern);
    ADD_FAILURE() << "accepted";
  } catch (const jexenc::InputError &e) {
    EXPECT_NE(std::string(e.what()).find(dir / "f_0007.png"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("--allow-gaps"), std::string::npos) << e.what();
  }
  jexenc::EncoderOptions o;
  EXPECT_THROW(jexenc::EncodeMovie(pattern, dir / "m.jex", o), jexenc::InputError);
  EXPECT_FALSE(fs::exists(dir / "m.jex"));
  const auto source = jexenc::OpenPictures(pattern, true);
  EXPECT_EQ(ReadOrder(*source), (std::vector<uint32_t>{3, 4, 5, 6, 8, 9, 12, 100}));
  o.allow_gaps = true;
  EXPECT_EQ(jexenc::EncodeMovie(pattern, dir / "m.jex", o).frames.size(), 8u);
}

// An output (or statistics file) that is one of the inputs under another
// name is refused, and the input stays as it was.
TEST(JexencOutput, OutputThatIsAnInputIsRefused) {
  TempDir dir;
  fs::create_directories(dir.path() / "frames");
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(jexenc::WritePng(dir / ("frames/f_" + std::to_string(n) + ".png"), Numbered(5)));
  }
  WriteWav(dir / "music.wav", 22050, 1, std::vector<int16_t>(22050, 300));
  fs::create_hard_link(dir / "music.wav", dir / "music_link.jex");
  std::string y4m = "YUV4MPEG2 W16 H8 F15:1 C444\nFRAME\n" + std::string(16 * 8 * 3, 'x');
  WriteFile(dir / "clip.y4m", std::vector<uint8_t>(y4m.begin(), y4m.end()));
  struct Case {
    const char *name;
    std::string input, output, stats;
    std::string kept;  // a file that must keep its bytes
  } cases[] = {
      {"first frame", dir / "frames/f_%d.png", dir / "frames/../frames/f_0.png", "",
       dir / "frames/f_0.png"},
      {"a later frame", dir / "frames/f_%d.png", dir / "frames/./f_2.png", "",
       dir / "frames/f_2.png"},
      {"the folder", dir / "frames", dir / "frames/.", "", ""},
      {"a frame of the folder", dir / "frames", dir / "frames/f_1.png", "", dir / "frames/f_1.png"},
      {"the sound, by another name", dir / "frames", dir / "music_link.jex", "", dir / "music.wav"},
      {"the y4m file", dir / "clip.y4m", dir / "./clip.y4m", "", dir / "clip.y4m"},
      {"statistics onto a frame", dir / "frames", dir / "out.jex", dir / "frames/f_1.png",
       dir / "frames/f_1.png"},
      {"statistics onto the output", dir / "frames", dir / "music_link.jex", dir / "music_link.jex",
       dir / "music.wav"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = c.kept.empty() ? std::vector<uint8_t>{} : ReadFile(c.kept);
    jexenc::EncoderOptions o;
    o.audio = {dir / "music.wav"};
    o.stats_path = c.stats;
    try {
      jexenc::EncodeMovie(c.input, c.output, o);
      ADD_FAILURE() << "accepted";
    } catch (const jexenc::InputError &e) {
      EXPECT_NE(std::string(e.what()).find("refusing to overwrite"), std::string::npos) << e.what();
    }
    if (!c.kept.empty()) {
      EXPECT_EQ(ReadFile(c.kept), before);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "out.jex"));
  EXPECT_EQ(Listing(dir.path()),
            (std::vector<std::string>{"clip.y4m", "frames", "music.wav", "music_link.jex"}));
}

// Permissions, signals and file size limits as POSIX systems have them.
#if !defined(_WIN32)
// The finished movie has the permissions of any new file under the umask.
TEST(JexencOutput, MovieGetsTheUmasksPermissions) {
  TempDir dir;
  ASSERT_TRUE(jexenc::WritePng(dir / "p.png", Numbered(1)));
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    const mode_t saved = umask(mask);
    jexenc::EncoderOptions o;
    jexenc::EncodeMovie(dir / "p.png", dir / "m.jex", o);
    umask(saved);
    struct stat st {};
    ASSERT_EQ(stat((dir / "m.jex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
  }
}

#ifdef JEXENC_PATH
// Interrupted while it waits for pictures, the tool leaves no temporary
// file and ends by the signal it got.
TEST(JexencOutput, SignalsLeaveNothingBehind) {
  TempDir dir;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const std::string out = dir / "m.jex";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(pipe_ends[0], 0);
      close(pipe_ends[0]);
      close(pipe_ends[1]);
      for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
      execl(JEXENC_PATH, "jexenc", "--quiet", "-", out.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(pipe_ends[0]);
    // One picture, then the stream stays open: the tool waits for more.
    const std::string y4m =
        "YUV4MPEG2 W32 H16 F15:1 C444\nFRAME\n" + std::string(32 * 16 * 3, 'x') + "FRAME\n";
    ASSERT_EQ(write(pipe_ends[1], y4m.data(), y4m.size()), static_cast<ssize_t>(y4m.size()));
    bool temporary = false;
    for (int i = 0; i < 2000 && !temporary; ++i) {
      temporary = !Listing(dir.path()).empty();
      if (!temporary) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(temporary);
    kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(pipe_ends[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal_number);
    }
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{});
  }
}

// A write that fails (here: beyond the file size limit) is reported with
// the output's name, not the temporary one's, and leaves nothing behind.
TEST(JexencOutput, WriteErrorNamesTheOutput) {
  TempDir dir;
  std::mt19937 random(5);
  fs::create_directories(dir.path() / "in");
  for (int i = 0; i < 4; ++i) {
    const jexenc::Image noise = MakeImage(160, 96, [&](uint32_t, uint32_t, uint8_t *p) {
      const uint32_t v = random();
      p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8),
      p[2] = static_cast<uint8_t>(v >> 16);
    });
    ASSERT_TRUE(jexenc::WritePng(dir / ("in/n" + std::to_string(i) + ".png"), noise));
  }
  fs::create_directories(dir.path() / "out");
  const std::string command = "trap '' XFSZ; ulimit -f 16; exec " + std::string(JEXENC_PATH) +
                              " --quiet --rate 2M " + (dir / "in") + " " + (dir / "out/m.jex") +
                              " 2> " + (dir / "err.txt");
  const int status = std::system(("sh -c \"" + command + "\"").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::vector<uint8_t> err = ReadFile(dir / "err.txt");
  const std::string message(err.begin(), err.end());
  EXPECT_NE(message.find("cannot write " + (dir / "out/m.jex")), std::string::npos) << message;
  EXPECT_EQ(message.find(".m.jex"), std::string::npos) << message;
  EXPECT_EQ(Listing(dir.path() / "out"), std::vector<std::string>{});
}
#endif
#endif  // !_WIN32

// Bad input of every kind ends with its message, and no output is left.
TEST(JexencInput, BadInputGetsAClearMessage) {
  TempDir dir;
  ASSERT_TRUE(jexenc::WritePng(dir / "good.png", Texture(32, 16, 0, 0)));
  const std::vector<uint8_t> png = ReadFile(dir / "good.png");
  struct Case {
    const char *name;
    std::function<void()> make;
    std::string input;
    std::string audio;
    const char *message;
  };
  std::vector<int16_t> tone(2000, 100);
  const std::vector<Case> cases = {
      {"missing file", [] {}, dir / "none_%03d.png", "", "no file matches"},
      {"not a png",
       [&] {
         WriteFile(dir / "x_000.png", {'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0});
       },
       dir / "x_%03d.png", "", "not a PNG"},
      {"cut-short png",
       [&] { WriteFile(dir / "c_000.png", std::vector<uint8_t>(png.begin(), png.begin() + 40)); },
       dir / "c_%03d.png", "", "damaged PNG"},
      {"size changes",
       [&] {
         jexenc::WritePng(dir / "s_000.png", Texture(32, 16, 0, 0));
         jexenc::WritePng(dir / "s_001.png", Texture(48, 16, 0, 0));
       },
       dir / "s_%03d.png", "", "size changes"},
      {"bad pattern", [] {}, dir / "p_%d_%d.png", "", "exactly one number"},
      {"not y4m",
       [&] {
         WriteFile(dir / "a.y4m", {'n', 'o', 'p', 'e', '\n'});
       },
       dir / "a.y4m", "", "not a YUV4MPEG2"},
      {"y4m cut short",
       [&] {
         std::string s = "YUV4MPEG2 W16 H8 F15:1 C444\nFRAME\n" + std::string(100, 'x');
         WriteFile(dir / "b.y4m", std::vector<uint8_t>(s.begin(), s.end()));
       },
       dir / "b.y4m", "", "cut short"},
      {"y4m colour space",
       [&] {
         std::string s = "YUV4MPEG2 W16 H8 F15:1 C422\n";
         WriteFile(dir / "c.y4m", std::vector<uint8_t>(s.begin(), s.end()));
       },
       dir / "c.y4m", "", "unsupported colour space"},
      {"y4m bad aspect",
       [&] {
         std::string s = "YUV4MPEG2 W16 H8 F15:1 A1:x\n";
         WriteFile(dir / "e.y4m", std::vector<uint8_t>(s.begin(), s.end()));
       },
       dir / "e.y4m", "", "bad sample aspect"},
      {"y4m huge",
       [&] {
         std::string s = "YUV4MPEG2 W99999 H99999 F15:1\n";
         WriteFile(dir / "d.y4m", std::vector<uint8_t>(s.begin(), s.end()));
       },
       dir / "d.y4m", "", "too large"},
      {"wav damaged",
       [&] {
         WriteFile(dir / "bad.wav", {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'});
       },
       dir / "good.png", dir / "bad.wav", "cannot read the sound"},
      {"wav rate out of range", [&] { WriteWav(dir / "slow.wav", 1000, 1, tone); },
       dir / "good.png", dir / "slow.wav", "out of range"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    jexenc::EncoderOptions o;
    if (!c.audio.empty()) o.audio = {c.audio};
    try {
      jexenc::EncodeMovie(c.input, dir / "out.jex", o);
      ADD_FAILURE() << "accepted";
    } catch (const jexenc::InputError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "out.jex"));
    for (const auto &entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind(".out.jex", 0), std::string::npos)
          << "temporary file left: " << entry.path();
    }
  }
}

// Every chroma layout, with odd sizes: each plane is read from its place
// (a flat colour per plane shows a misplaced one at once).
TEST(JexencInput, Y4mReaderReadsEveryChromaLayout) {
  TempDir dir;
  struct Case {
    const char *tag;
    size_t chroma;  // bytes of each chroma plane for 5 x 3 pixels
    int u, v;
  } cases[] = {{"C420jpeg", 3 * 2, 90, 200},
               {"C420mpeg2", 3 * 2, 160, 60},
               {"C444", 5 * 3, 100, 140},
               {"Cmono", 0, 128, 128},
               {"", 3 * 2, 70, 180}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tag);
    std::string s = std::string("YUV4MPEG2 W5 H3 F25:1 ") + c.tag + "\n";
    for (int f = 0; f < 2; ++f) {
      s += "FRAME\n" + std::string(15, static_cast<char>(100 + f * 50));
      s += std::string(c.chroma, static_cast<char>(c.u)) +
           std::string(c.chroma, static_cast<char>(c.v));
    }
    WriteFile(dir / "c.y4m", std::vector<uint8_t>(s.begin(), s.end()));
    std::FILE *file = std::fopen((dir / "c.y4m").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    jexenc::Y4mReader reader(file, "c");
    EXPECT_EQ(reader.rate_num(), 25u);
    jexenc::Image picture;
    for (int f = 0; f < 2; ++f) {
      ASSERT_TRUE(reader.Next(picture));
      uint8_t want[3];
      jexenc::YuvToRgb(100 + f * 50, c.u, c.v, want);
      ASSERT_EQ(picture.rgb.size(), 45u);
      for (size_t i = 0; i < 45; ++i) EXPECT_EQ(picture.rgb[i], want[i % 3]) << i;
    }
    EXPECT_FALSE(reader.Next(picture));
    std::fclose(file);
  }
}

// Pictures keep their size unless they do not fit the screen or --size
// asks for another; scaling honours the sample aspect (square pixels
// out); the frame is the picture rounded up to whole blocks.
TEST(JexencInput, PicturesKeepTheirSizeAndArePaddedToBlocks) {
  struct Case {
    uint32_t in_w, in_h;
    double aspect;
    uint32_t size_w, size_h;                          // --size, 0: none
    uint32_t frame_w, frame_h, picture_w, picture_h;  // picture 0: not scaled
  } cases[] = {
      {320, 240, 1, 0, 0, 320, 240, 0, 0},         {100, 50, 1, 0, 0, 112, 56, 0, 0},
      {500, 373, 1, 0, 0, 512, 376, 0, 0},         {8, 4, 1, 0, 0, 16, 8, 0, 0},
      {1280, 720, 1, 0, 0, 640, 360, 640, 360},    {1920, 1080, 1, 0, 0, 640, 360, 640, 360},
      {480, 640, 1, 0, 0, 368, 480, 360, 480},     {720, 480, 32.0 / 27, 0, 0, 640, 360, 640, 360},
      {352, 240, 10.0 / 11, 0, 0, 352, 240, 0, 0}, {500, 373, 1, 320, 240, 320, 240, 320, 239},
      {100, 100, 2, 400, 400, 400, 200, 400, 200}, {640, 480, 1, 640, 480, 640, 480, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.in_w) + "x" + std::to_string(c.in_h) + " aspect " +
                 std::to_string(c.aspect) + " size " + std::to_string(c.size_w));
    const bool fit = c.size_w != 0;
    const jexenc::Placement p = jexenc::PlacePicture(c.in_w, c.in_h, c.aspect, fit ? c.size_w : 640,
                                                     fit ? c.size_h : 480, fit);
    EXPECT_EQ(p.frame_w, c.frame_w);
    EXPECT_EQ(p.frame_h, c.frame_h);
    EXPECT_EQ(p.picture_w, c.picture_w);
    EXPECT_EQ(p.picture_h, c.picture_h);
  }
}

// Padding keeps every pixel of the picture as it came, centred, with
// black borders or the nearest edge pixel.
TEST(JexencInput, PaddingKeepsThePixels) {
  const jexenc::Image in = Texture(37, 11, 0, 0);
  const jexenc::Placement placement = jexenc::PlacePicture(37, 11, 1, 640, 480, false);
  ASSERT_EQ(placement.frame_w, 48u);
  ASSERT_EQ(placement.frame_h, 16u);
  for (const jexenc::Pad pad : {jexenc::Pad::kBlack, jexenc::Pad::kEdge}) {
    const jexenc::Image out = jexenc::FitPicture(in, placement, pad);
    ASSERT_EQ(out.rgb.size(), 48u * 16 * 3);
    const uint32_t ox = 5, oy = 2;
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 48; ++x) {
        const bool inside = x >= ox && x < ox + 37 && y >= oy && y < oy + 11;
        const uint32_t sx = std::clamp(x, ox, ox + 36) - ox, sy = std::clamp(y, oy, oy + 10) - oy;
        for (int c = 0; c < 3; ++c) {
          const uint8_t want = inside || pad == jexenc::Pad::kEdge
                                   ? in.rgb[(sy * 37 + sx) * 3 + static_cast<uint32_t>(c)]
                                   : 0;
          ASSERT_EQ(out.rgb[(y * 48 + x) * 3 + static_cast<uint32_t>(c)], want) << x << "," << y;
        }
      }
    }
  }
}

// A Y4M stream's sample aspect is read, and honoured when --size scales.
TEST(JexencInput, Y4mSampleAspectIsHonouredWhenScaling) {
  TempDir dir;
  // 16 x 16 pixels twice as wide as high: a square picture when shown.
  std::string y4m = "YUV4MPEG2 W16 H16 F15:1 A2:1 C444\nFRAME\n";
  for (int i = 0; i < 16 * 16; ++i) y4m.push_back(static_cast<char>(i % 16 < 8 ? 40 : 200));
  y4m += std::string(2 * 16 * 16, static_cast<char>(128));
  WriteFile(dir / "wide.y4m", std::vector<uint8_t>(y4m.begin(), y4m.end()));
  jexenc::EncoderOptions o;
  o.width = 64;
  o.height = 64;
  const jexenc::EncodeReport r = jexenc::EncodeMovie(dir / "wide.y4m", dir / "m.jex", o);
  EXPECT_EQ(r.width, 64u);
  EXPECT_EQ(r.height, 32u);  // 32 x 16 shown, scaled to 64 x 32
  ASSERT_FALSE(r.notes.empty());
  EXPECT_NE(r.notes[0].find("square pixels"), std::string::npos) << r.notes[0];
  const jexenc::EncodeReport kept = jexenc::EncodeMovie(dir / "wide.y4m", dir / "m.jex", {});
  EXPECT_EQ(kept.width, 16u);
  EXPECT_EQ(kept.height, 16u);
  ASSERT_FALSE(kept.notes.empty());
  EXPECT_NE(kept.notes[0].find("not square"), std::string::npos) << kept.notes[0];
}

#ifdef JEXENC_PATH
// A YUV4MPEG2 stream piped on standard input gives byte for byte the same
// movie as the same pictures in PNG files.
TEST(JexencInput, Y4mOnStandardInputEqualsPngFrames) {
  TempDir dir;
  const uint32_t w = 48, h = 32;
  std::string y4m = "YUV4MPEG2 W48 H32 F15:1 Ip A1:1 C444\n";
  for (int f = 0; f < 6; ++f) {
    y4m += "FRAME\n";
    for (int plane = 0; plane < 3; ++plane) {
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          const int v =
              plane == 0
                  ? 16 + static_cast<int>((x * 4 + y * 2 + static_cast<uint32_t>(f) * 6) % 220)
                  : 128 + (plane == 1 ? 1 : -1) * static_cast<int>((x + y) % 40);
          y4m.push_back(static_cast<char>(v));
        }
      }
    }
  }
  WriteFile(dir / "clip.y4m", std::vector<uint8_t>(y4m.begin(), y4m.end()));
  std::FILE *file = std::fopen((dir / "clip.y4m").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  {
    jexenc::Y4mReader reader(file, "clip");
    jexenc::Image picture;
    for (int f = 0; reader.Next(picture); ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "/f%d.png", f);
      ASSERT_TRUE(jexenc::WritePng(dir.path().string() + name, picture));
    }
  }
  std::fclose(file);
  const std::string tool = JEXENC_PATH;
  const std::string piped = tool + " --quiet - " + (dir / "a.jex") + " < " + (dir / "clip.y4m");
  const std::string files = tool + " --quiet " + (dir / "f%d.png") + " " + (dir / "b.jex");
  ASSERT_EQ(std::system(piped.c_str()), 0);
  ASSERT_EQ(std::system(files.c_str()), 0);
  const std::vector<uint8_t> a = ReadFile(dir / "a.jex"), b = ReadFile(dir / "b.jex");
  EXPECT_GT(a.size(), 100u);
  EXPECT_TRUE(a == b);
}
#endif
