// Compares two folders that jexdump --raw wrote for 8-bit movies: the same
// frames and the same sound, and pictures that differ by no more than a
// given peak signal-to-noise ratio allows.
//
//   compare_dumps DIR_A DIR_B MIN_PSNR_DB
//
// Exit status 0 when they agree, 1 when they do not, 2 on a usage or read
// error. The worst frame's ratio is printed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

bool Read(const std::string &path, Bytes &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

int Lines(const Bytes &text) {
  int n = 0;
  for (unsigned char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

int Widen6(unsigned char v) { return ((v & 63) << 2) | ((v & 63) >> 4); }

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: compare_dumps DIR_A DIR_B MIN_PSNR_DB\n");
    return 2;
  }
  const std::string a = argv[1], b = argv[2];
  const double min_psnr = std::atof(argv[3]);
  Bytes tsv_a, tsv_b, wav_a, wav_b;
  if (!Read(a + "/frames.tsv", tsv_a) || !Read(b + "/frames.tsv", tsv_b)) return 2;
  if (Lines(tsv_a) != Lines(tsv_b)) {
    std::printf("frame counts differ: %d and %d\n", Lines(tsv_a) - 1, Lines(tsv_b) - 1);
    return 1;
  }
  if (Read(a + "/audio.wav", wav_a) != Read(b + "/audio.wav", wav_b) || wav_a != wav_b) {
    std::printf("the sound differs\n");
    return 1;
  }
  double worst = 99;
  int worst_frame = 0;
  for (int n = 1; n < Lines(tsv_a); ++n) {
    char frame[32], palette[32];
    std::snprintf(frame, sizeof frame, "/frame_%05d.bin", n);
    std::snprintf(palette, sizeof palette, "/palette_%05d.bin", n);
    Bytes fa, fb, pa, pb;
    if (!Read(a + frame, fa) || !Read(b + frame, fb) || !Read(a + palette, pa) ||
        !Read(b + palette, pb) || fa.size() != fb.size() || pa.size() != 768 || pb.size() != 768) {
      std::printf("frame %d: missing or of another size\n", n);
      return 1;
    }
    double squares = 0;
    for (size_t i = 0; i < fa.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        const int d = Widen6(pa[3 * fa[i] + c]) - Widen6(pb[3 * fb[i] + c]);
        squares += d * d;
      }
    }
    const double mse = squares / (3.0 * static_cast<double>(fa.size() ? fa.size() : 1));
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    if (psnr < worst) worst = psnr, worst_frame = n;
  }
  std::printf("worst frame %d: %.1f dB\n", worst_frame, worst);
  return worst >= min_psnr ? 0 : 1;
}
