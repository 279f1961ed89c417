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
// Reads a PNG file as it decodes it (no copy of the file is held). With a
// width, a picture of another size is refused from its header, with the
// message of a picture size that changes.
Image ReadPng(const std::string &path, uint32_t width = 0, uint32_t height = 0);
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
  // Sample aspect from the header (1 when it gives none or 0:0).
  double aspect() const { return aspect_; }
  // The next picture; false at the clean end of the stream.
  bool Next(Image &out);

 private:
  enum class Chroma { k420, k444, kMono };
  std::FILE *file_;
  std::string name_;
  uint32_t width_ = 0, height_ = 0;
  uint32_t rate_num_ = 0, rate_den_ = 0;
  double aspect_ = 1.0;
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
  // Width / height of a pixel as the input gives it (1: square).
  virtual double SampleAspect() const { return 1.0; }
  // Approximate number of pictures, 0 when unknown.
  virtual uint64_t CountHint() const { return 0; }
  // From now on, a source that can decodes the picture after the one Next
  // gives on a thread of its own meanwhile (pictures and errors still come
  // in order).
  virtual void DecodeAhead() {}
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

// Where the pictures go in the movie's frame: a picture of picture_w x
// picture_h pixels (the input's own size unless it is scaled), centred in
// a frame of frame_w x frame_h (width a multiple of 16, height of 8).
struct Placement {
  uint32_t frame_w = 0, frame_h = 0;
  uint32_t picture_w = 0, picture_h = 0;
  bool scaled() const { return picture_w != 0; }
};

// The placement of in_w x in_h pixels of the given sample aspect (pixel
// width / height). With `fit` (--size) the picture is scaled into box_w x
// box_h with its shape kept; otherwise it keeps its size when it fits the
// box and is only shrunk to fit when it does not. Pictures that are scaled
// come out with square pixels. The frame is the picture rounded up to
// whole blocks, at least 16 x 8.
Placement PlacePicture(uint32_t in_w, uint32_t in_h, double aspect, uint32_t box_w, uint32_t box_h,
                       bool fit);

// How borders are filled: black, or with the picture's edge pixels.
enum class Pad { kBlack, kEdge };

// Puts a picture in its frame: scaled to picture_w x picture_h when that
// differs from its size (area averaging when shrinking, bilinear when
// enlarging), centred, the borders filled as `pad` says.
Image FitPicture(const Image &in, const Placement &placement, Pad pad);

}  // namespace jexenc

#endif  // JEXENC_PICTURE_INPUT_H
