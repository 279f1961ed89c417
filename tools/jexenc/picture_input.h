// Readers of the pictures a movie is made from: numbered PNG files, a
// folder of PNG files, or a YUV4MPEG2 stream (a file or standard input).
// Every file is untrusted: a damaged or hostile one gives an InputError
// with a message, never a crash or an unbounded allocation.
#ifndef JEXENC_PICTURE_INPUT_H
#define JEXENC_PICTURE_INPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace jexenc {

// Bad input, with a message meant for the user.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A true-colour picture: width x height pixels of red, green, blue bytes.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
};

// Pictures larger than this in either direction are refused.
constexpr uint32_t kMaxInputSide = 16384;
// ... and so are pictures with more pixels than this.
constexpr uint64_t kMaxInputPixels = 64ull * 1024 * 1024;

// Decodes a PNG held in memory; `name` names it in messages.
Image DecodePng(const uint8_t *data, size_t size, const std::string &name);
// Reads and decodes a PNG file.
Image ReadPng(const std::string &path);
// Writes a picture as an 8-bit RGB PNG; false on failure.
bool WritePng(const std::string &path, const Image &image);

// A YUV4MPEG2 stream, read frame by frame. 4:2:0 (any siting) and 4:4:4
// and monochrome are read; pictures come out as RGB (BT.601, studio range).
class Y4mReader {
 public:
  // Reads the stream header. `file` stays owned by the caller.
  Y4mReader(std::FILE *file, std::string name);
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // Frame rate from the header (0 when it gives none).
  uint32_t rate_num() const { return rate_num_; }
  uint32_t rate_den() const { return rate_den_; }
  // The next picture; false at the clean end of the stream.
  bool Next(Image &out);

 private:
  enum class Chroma { k420, k444, kMono };
  std::FILE *file_;
  std::string name_;
  uint32_t width_ = 0, height_ = 0;
  uint32_t rate_num_ = 0, rate_den_ = 0;
  Chroma chroma_ = Chroma::k420;
  std::vector<uint8_t> planes_;
  uint64_t frames_ = 0;
};

// The pixel conversion the Y4M reader uses, for one pixel.
void YuvToRgb(int y, int u, int v, uint8_t *rgb);

// Any of the inputs, as a sequence of pictures of one size.
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // False at the end; throws InputError on bad input, including a picture
  // whose size differs from the first one.
  virtual bool Next(Image &out) = 0;
  // Frame rate the input itself gives, or 0.
  virtual double FrameRate() const { return 0; }
  // Approximate number of pictures, 0 when unknown.
  virtual uint64_t CountHint() const { return 0; }
  // The files (and the folder) the pictures are read from, so that the
  // output can be told apart from them.
  virtual std::vector<std::string> Paths() const = 0;
};

// Opens INPUT as the command line gives it: "-" (Y4M on standard input), a
// .y4m file, a folder of .png files (in natural order), or a printf-style
// pattern. A pattern counts from the first number that exists; a missing
// number after it is an error naming the file, unless `allow_gaps`, which
// takes the files that exist in the order of their numbers.
std::unique_ptr<PictureSource> OpenPictures(const std::string &input, bool allow_gaps = false);

// Natural order of names: runs of digits compare by their value
// ("frame2" before "frame10"), everything else byte by byte.
bool NaturalLess(const std::string &a, const std::string &b);

// Scales a picture into a width x height frame, aspect kept, centred on
// black borders (area averaging when shrinking, bilinear when enlarging).
Image FitPicture(const Image &in, uint32_t width, uint32_t height);

// The movie's picture size for an input of in_w x in_h: the input's own
// when it fits within max_w x max_h, else shrunk to fit with its aspect
// kept; width rounded up to a multiple of 16, height to a multiple of 8.
void ChooseFrameSize(uint32_t in_w, uint32_t in_h, uint32_t max_w, uint32_t max_h, uint32_t &w,
                     uint32_t &h);

}  // namespace jexenc

#endif  // JEXENC_PICTURE_INPUT_H
