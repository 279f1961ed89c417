/*
 * Turns PNG files and YUV4MPEG2 streams into packed 8-bit RGB images, and writes, scales and pads
 * such images. OpenPictures chooses a source from the form of its input, and the caller then pulls
 * pictures with Next until it returns false. Input that cannot be used is reported by throwing
 * InputError with its name in front. A source keeps to one picture size: a PNG list takes it from
 * its first picture, a stream from its header. PlacePicture works out the frame and the scaled
 * size, and FitPicture needs that result to resample and centre the picture.
 */
#include "picture_input.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <system_error>

#include "files/file_names.h"

namespace jexenc {

namespace fs = std::filesystem;

namespace {

// Runs before any pixel buffer is sized from a header. The sides come in as 64-bit values, so the
// product of two 32-bit sides cannot wrap round and slip under the pixel limit.
void CheckSize(uint64_t w, uint64_t h, const std::string &name) {
  if (w == 0 || h == 0) throw InputError(name + ": the picture is empty");
  if (w > kMaxInputSide || h > kMaxInputSide || w * h > kMaxInputPixels) {
    throw InputError(name + ": the picture is too large (" + std::to_string(w) + " x " +
                     std::to_string(h) + ")");
  }
}

uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// A whole line of at most `limit` characters, without its newline; false at
// the end of the file before any character.
bool ReadLine(std::FILE *file, std::string &line, size_t limit, const std::string &name) {
  line.clear();
  for (;;) {
    const int c = std::fgetc(file);
    if (c == EOF) {
      // fgetc returns EOF for a failed read as well as for the end of the file; only ferror tells
      // them apart.
      if (std::ferror(file)) throw InputError(name + ": read error");
      if (line.empty()) return false;
      throw InputError(name + ": the stream ends inside a header line");
    }
    if (c == '\n') return true;
    // Tested after the newline, so a line of exactly `limit` characters is still accepted.
    if (line.size() >= limit) throw InputError(name + ": a header line is too long");
    line.push_back(static_cast<char>(c));
  }
}

// Takes plain digits only, without sign or spaces. At most nine digits are allowed, so the largest
// value, 999999999, fits 32 bits and the loop needs no overflow test. `out` is left alone on
// failure.
bool ParseUnsigned(const std::string &text, uint32_t &out) {
  if (text.empty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  out = v;
  return true;
}

}  // namespace

// ---- PNG ------------------------------------------------------------------------

namespace {

// The message of a picture whose size differs from the first one's.
std::string SizeChange(const std::string &name, uint32_t width, uint32_t height, uint32_t new_width,
                       uint32_t new_height) {
  return name + ": the picture size changes from " + std::to_string(width) + " x " +
         std::to_string(height) + " to " + std::to_string(new_width) + " x " +
         std::to_string(new_height);
}

// Decodes a PNG whose header `png` has read; with a width, refuses a
// picture of another size before decoding it.
Image FinishPng(png_image &png, const std::string &name, uint32_t width = 0, uint32_t height = 0) {
  // Releases libpng's reading state however the function is left, including by the throws of the
  // size checks below.
  struct Free {
    png_image &png;
    ~Free() { png_image_free(&png); }
  } free_png{png};
  CheckSize(png.width, png.height, name);
  if (width != 0 && (png.width != width || png.height != height)) {
    throw InputError(SizeChange(name, width, height, png.width, png.height));
  }
  // Set after the header is read: libpng then converts whatever the file holds to three 8-bit
  // channels, which is why the buffer is width * height * 3 bytes.
  png.format = PNG_FORMAT_RGB;
  Image image;
  image.width = png.width;
  image.height = png.height;
  image.rgb.resize(static_cast<size_t>(png.width) * png.height * 3);
  // The RGB format has no alpha channel, so libpng blends transparent pixels onto this colour. The
  // row stride of 0 in the call below means rows packed without gaps.
  png_color black = {0, 0, 0};
  if (!png_image_finish_read(&png, &black, image.rgb.data(), 0, nullptr)) {
    throw InputError(name + ": damaged PNG file (" + png.message + ")");
  }
  return image;
}

}  // namespace

Image DecodePng(const uint8_t *data, size_t size, const std::string &name) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  // The length is tested first, so the signature check never reads beyond a shorter buffer.
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) throw InputError(name + ": not a PNG file");
  if (!png_image_begin_read_from_memory(&png, data, size)) {
    const std::string message = png.message;
    // The guard that frees the state exists only inside FinishPng, so this early exit has to free
    // it by hand.
    png_image_free(&png);
    throw InputError(name + ": damaged PNG file (" + message + ")");
  }
  return FinishPng(png, name);
}

Image ReadPng(const std::string &path, uint32_t width, uint32_t height) {
  std::FILE *file = jex::files::Open(path, "rb");
  if (file == nullptr) throw InputError(path + ": cannot open: " + std::strerror(errno));
  // Closes the file on every way out, throws included; libpng reads from the handle but does not
  // close it.
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(file, &std::fclose);
  png_byte signature[8];
  if (std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    // A short read can be a failing device or just a file of under eight bytes, and the two get
    // different messages.
    if (std::ferror(file)) throw InputError(path + ": read error");
    throw InputError(path + ": not a PNG file");
  }
  // libpng reads the signature itself, so the eight bytes taken above must be given back.
  std::rewind(file);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&png, file)) {
    const std::string message = png.message;
    png_image_free(&png);
    throw InputError(path + ": damaged PNG file (" + message + ")");
  }
  return FinishPng(png, path, width, height);
}

// Reports failure by returning false, unlike the readers, which throw.
bool WritePng(const std::string &path, const Image &image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGB;
  std::FILE *file = jex::files::Open(path, "wb");
  if (file == nullptr) return false;
  int ok = png_image_write_to_stdio(&png, file, 0, image.rgb.data(), 0, nullptr);
  png_image_free(&png);
  // fclose stands first so that the file is closed even when encoding failed. Its result counts
  // too, since buffered data may only reach the disk, and fail to, at this point.
  ok = std::fclose(file) == 0 && ok != 0;
  // Leaves no half-written file behind; it comes after the close because some systems refuse to
  // remove an open file.
  if (!ok) jex::files::Remove(path.c_str());
  return ok;
}

// ---- YUV4MPEG2 ----------------------------------------------------------------------

void YuvToRgb(int y, int u, int v, uint8_t *rgb) {
  // Fixed point with 8 fraction bits: 298 / 256 stretches luma 16..235 to 0..255, and the 128
  // added below rounds. White, y = 235 with u = v = 128, gives 298 * 219 = 65262, plus 128 is
  // 65390, shifted to 255.
  const int c = 298 * (y - 16);
  const int d = u - 128, e = v - 128;
  // Sums can leave the range of a byte on both sides. With y = 16 and v = 0 red is (-52352 + 128)
  // >> 8 = -204, which the clamp turns into 0.
  rgb[0] = Clamp255((c + 409 * e + 128) >> 8);
  rgb[1] = Clamp255((c - 100 * d - 208 * e + 128) >> 8);
  rgb[2] = Clamp255((c + 516 * d + 128) >> 8);
}

// Parses the header line and leaves the file at the first frame header. The handle is only
// borrowed: closing it is up to whoever opened it, also when this throws.
Y4mReader::Y4mReader(std::FILE *file, std::string name) : file_(file), name_(std::move(name)) {
  std::string line;
  if (!ReadLine(file_, line, 4096, name_) || line.compare(0, 10, "YUV4MPEG2 ") != 0) {
    throw InputError(name_ + ": not a YUV4MPEG2 stream");
  }
  size_t pos = 10;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    const std::string token = line.substr(pos, end - pos);
    pos = end + 1;
    // Two spaces in a row give an empty token. Skipping it keeps token[0] and the value after it
    // valid.
    if (token.empty()) continue;
    const std::string value = token.substr(1);
    switch (token[0]) {
      case 'W':
        if (!ParseUnsigned(value, width_)) throw InputError(name_ + ": bad width " + value);
        break;
      case 'H':
        if (!ParseUnsigned(value, height_)) throw InputError(name_ + ": bad height " + value);
        break;
      case 'F': {
        const size_t colon = value.find(':');
        if (colon == std::string::npos || !ParseUnsigned(value.substr(0, colon), rate_num_) ||
            !ParseUnsigned(value.substr(colon + 1), rate_den_)) {
          throw InputError(name_ + ": bad frame rate " + value);
        }
        break;
      }
      case 'C':
        if (value.compare(0, 3, "420") == 0) {
          chroma_ = Chroma::k420;
        } else if (value == "444") {
          chroma_ = Chroma::k444;
        } else if (value == "mono") {
          chroma_ = Chroma::kMono;
        } else {
          throw InputError(name_ + ": unsupported colour space C" + value +
                           " (4:2:0, 4:4:4 and mono are read)");
        }
        break;
      case 'A': {
        const size_t colon = value.find(':');
        uint32_t num = 0, den = 0;
        if (colon == std::string::npos || !ParseUnsigned(value.substr(0, colon), num) ||
            !ParseUnsigned(value.substr(colon + 1), den)) {
          throw InputError(name_ + ": bad sample aspect " + value);
        }
        // 0:0 is unknown; anything beyond 1:16 to 16:1 is not a real one.
        if (num != 0 && den != 0) {
          const double a = static_cast<double>(num) / den;
          if (a < 1.0 / 16 || a > 16) throw InputError(name_ + ": bad sample aspect " + value);
          aspect_ = a;
        }
        break;
      }
      case 'I':
        if (value != "p" && value != "?") {
          throw InputError(name_ + ": interlaced pictures are not supported");
        }
        break;
      default:  // extensions: not needed
        break;
    }
  }
  // Waits until the whole line is parsed because the parameters may come in any order.
  CheckSize(width_, height_, name_);
  // A rate such as 25:0 becomes 0:0, so no numerator is left that looks like a real rate.
  if (rate_den_ == 0) rate_num_ = 0;
}

// Returns false only when the stream ends cleanly between two frames; an end inside a header line
// or inside the planes throws.
bool Y4mReader::Next(Image &out) {
  std::string line;
  if (!ReadLine(file_, line, 4096, name_)) return false;
  // Only the start of the line is compared, so parameters after the word are accepted and ignored.
  if (line.compare(0, 5, "FRAME") != 0) {
    throw InputError(name_ + ": frame " + std::to_string(frames_ + 1) + " has no FRAME header");
  }
  const size_t luma = static_cast<size_t>(width_) * height_;
  // Halved sides round up, so an odd width keeps a chroma sample for its last column: width 5 has
  // 3 samples, and x = 4 reads sample 2.
  const uint32_t cw = chroma_ == Chroma::k444 ? width_ : (width_ + 1) / 2;
  const uint32_t ch = chroma_ == Chroma::k444 ? height_ : (height_ + 1) / 2;
  // Mono streams carry no chroma bytes. The size must be 0 here or the read below would swallow
  // part of the next frame.
  const size_t chroma = chroma_ == Chroma::kMono ? 0 : static_cast<size_t>(cw) * ch;
  planes_.resize(luma + 2 * chroma);
  if (std::fread(planes_.data(), 1, planes_.size(), file_) != planes_.size()) {
    throw InputError(name_ + ": frame " + std::to_string(frames_ + 1) + " is cut short");
  }
  ++frames_;
  out.width = width_;
  out.height = height_;
  out.rgb.resize(luma * 3);
  // The planes follow each other as luma, u and v. For mono both chroma pointers stand at the end
  // of the buffer and are never read.
  const uint8_t *yp = planes_.data();
  const uint8_t *up = yp + luma;
  const uint8_t *vp = up + chroma;
  for (uint32_t y = 0; y < height_; ++y) {
    for (uint32_t x = 0; x < width_; ++x) {
      // 128 is neutral chroma: it makes both differences in YuvToRgb zero, so mono pictures come
      // out grey.
      int u = 128, v = 128;
      if (chroma_ != Chroma::kMono) {
        // With 4:2:0 each chroma sample serves a block of 2 x 2 pixels as it is, without
        // interpolation.
        const size_t ci = chroma_ == Chroma::k444 ? static_cast<size_t>(y) * cw + x
                                                  : static_cast<size_t>(y / 2) * cw + x / 2;
        u = up[ci];
        v = vp[ci];
      }
      YuvToRgb(yp[static_cast<size_t>(y) * width_ + x], u, v,
               &out.rgb[(static_cast<size_t>(y) * width_ + x) * 3]);
    }
  }
  return true;
}

// ---- Sources --------------------------------------------------------------------------

namespace {

// Takes the size of the first picture it is given and holds the later ones to it. A width of 0
// means no picture yet, which works because CheckSize has already refused empty pictures.
class SizeCheck {
 public:
  void Check(const Image &image, const std::string &name) {
    if (width_ == 0) {
      width_ = image.width;
      height_ = image.height;
    } else if (image.width != width_ || image.height != height_) {
      throw InputError(SizeChange(name, width_, height_, image.width, image.height));
    }
  }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  uint32_t width_ = 0, height_ = 0;
};

class PngListSource : public PictureSource {
 public:
  PngListSource(std::vector<std::string> files, std::string folder = {})
      : files_(std::move(files)), folder_(std::move(folder)) {}
  bool Next(Image &out) override {
    if (next_ >= files_.size()) return false;
    const std::string &name = files_[next_++];
    // The first picture is always read here, on the calling thread: its size is needed before
    // others can be refused from their headers.
    if (!decode_ahead_ || sizes_.width() == 0) {
      out = ReadPng(name);
    } else {
      // Two files in decoding at any time: this one and the next, each
      // refused from its header if its size is not the first picture's.
      while (decoding_.size() < 2 && next_ - 1 + decoding_.size() < files_.size()) {
        // next_ has already moved on, so the front of the queue belongs to files_[next_ - 1]. With
        // three files the second call (next_ = 2) starts files 1 and 2 and takes file 1; the third
        // call finds file 2 waiting and starts nothing.
        decoding_.push_back(std::async(std::launch::async, ReadPng,
                                       files_[next_ - 1 + decoding_.size()], sizes_.width(),
                                       sizes_.height()));
      }
      std::future<Image> decoding = std::move(decoding_.front());
      decoding_.pop_front();
      // Waits for the decoder and rethrows its InputError on this thread, so a damaged file is
      // reported when its turn comes, not when it was read ahead.
      out = decoding.get();
    }
    sizes_.Check(out, name);
    return true;
  }
  uint64_t CountHint() const override { return files_.size(); }
  // May also be switched on between pictures: the queue is then empty and fills from the current
  // file.
  void DecodeAhead() override { decode_ahead_ = true; }
  std::vector<std::string> Paths() const override {
    std::vector<std::string> paths = files_;
    if (!folder_.empty()) paths.push_back(folder_);
    return paths;
  }

 private:
  std::vector<std::string> files_;
  std::string folder_;
  size_t next_ = 0;
  SizeCheck sizes_;
  bool decode_ahead_ = false;
  // Futures from std::async wait in their destructor, so destroying the source blocks until a
  // running decode has ended.
  std::deque<std::future<Image>> decoding_;  // of files_[next_ - 1]..., when decoding ahead
};

class Y4mSource : public PictureSource {
 public:
  // `path` is empty for standard input.
  Y4mSource(std::FILE *file, bool owned, const std::string &name, std::string path = {})
      : file_(file), owned_(owned), reader_(file, name), path_(std::move(path)) {}
  // Standard input is passed as not owned and stays open.
  ~Y4mSource() override {
    if (owned_) std::fclose(file_);
  }
  bool Next(Image &out) override { return reader_.Next(out); }
  double SampleAspect() const override { return reader_.aspect(); }
  double FrameRate() const override {
    return reader_.rate_den() == 0 ? 0.0
                                   : static_cast<double>(reader_.rate_num()) / reader_.rate_den();
  }
  std::vector<std::string> Paths() const override {
    return path_.empty() ? std::vector<std::string>{} : std::vector<std::string>{path_};
  }

 private:
  std::FILE *file_;
  bool owned_;
  Y4mReader reader_;
  std::string path_;
};

// A pattern with exactly one integer conversion such as %d or %04d.
bool ValidPattern(const std::string &p) {
  // The pattern comes from the user and is handed to snprintf as its format, so anything but one
  // integer conversion must be refused here first.
  int conversions = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') continue;
    if (i + 1 < p.size() && p[i + 1] == '%') {
      ++i;
      continue;
    }
    // Walks over an optional 0 and a short width: in %04d, j passes the 0 and the 4 and stops at
    // the d. The bound on j - i keeps widths to three characters, the 0 included.
    size_t j = i + 1;
    if (j < p.size() && p[j] == '0') ++j;
    while (j < p.size() && p[j] >= '0' && p[j] <= '9' && j - i < 4) ++j;
    if (j >= p.size() || (p[j] != 'd' && p[j] != 'u')) return false;
    ++conversions;
    i = j;
  }
  return conversions == 1;
}

// `pattern` must have passed ValidPattern, or be the file name part of one that did. Returns an
// empty string when the name does not fit the buffer.
std::string Format(const std::string &pattern, unsigned n) {
  char name[4096];
  const int len = std::snprintf(name, sizeof name, pattern.c_str(), n);
  if (len < 0 || static_cast<size_t>(len) >= sizeof name) return {};
  return name;
}

// `suffix` must be in lower case, since only the characters of `s` are converted.
bool EndsWithNoCase(const std::string &s, const char *suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  }
  return true;
}

// The files of a numbered pattern, in the order of their numbers, read
// from the pattern's folder: counting starts at the lowest number; a
// missing number is an error unless `allow_gaps`.
std::vector<std::string> NumberedFiles(const std::string &pattern, bool allow_gaps) {
  // The folder and the file name, split as the system splits paths.
  const fs::path pattern_path = jex::files::PathOf(pattern);
  const std::string folder =
      pattern_path.has_parent_path() ? jex::files::Utf8Of(pattern_path.parent_path()) : ".";
  const std::string leaf = jex::files::Utf8Of(pattern_path.filename());
  if (folder.find('%') != std::string::npos) {
    throw InputError(pattern + ": the number must be in the file name, not in a folder name");
  }
  // The literal text around the number, with %% read as %.
  std::string prefix, suffix;
  // Tells on which side of the number the text lies: "f%04d.png" gives the prefix "f" and the
  // suffix ".png".
  bool after = false;
  for (size_t i = 0; i < leaf.size(); ++i) {
    if (leaf[i] == '%' && i + 1 < leaf.size() && leaf[i + 1] == '%') {
      (after ? suffix : prefix).push_back('%');
      ++i;
    } else if (leaf[i] == '%') {
      while (i < leaf.size() && leaf[i] != 'd' && leaf[i] != 'u') ++i;
      after = true;
    } else {
      (after ? suffix : prefix).push_back(leaf[i]);
    }
  }
  std::vector<uint32_t> numbers;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(jex::files::PathOf(folder), ec)) {
    const std::string name = jex::files::Utf8Of(entry.path().filename());
    // A name must be longer than prefix and suffix together, which leaves at least one character
    // for the number and stops the two from overlapping in a short name.
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    uint32_t n = 0;
    // The number is formatted again and must give the same name. With "f%04d.png", "f0012.png" is
    // taken and "f12.png" is not, so no number can appear twice.
    if (!ParseUnsigned(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()),
                       n) ||
        Format(leaf, n) != name) {
      continue;
    }
    numbers.push_back(n);
  }
  // A folder that does not exist is let through and ends in the message below that no file
  // matches.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw InputError(pattern + ": cannot list the folder: " + ec.message());
  }
  if (numbers.empty()) throw InputError(pattern + ": no file matches the pattern");
  // Directory listings come in no particular order, and the search for gaps needs neighbours side
  // by side.
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> files;
  for (size_t i = 0; i < numbers.size(); ++i) {
    // Numbers 1, 2, 5 stop at 5 with the message that 3 is missing and 5 follows it; with gaps
    // allowed all three are kept.
    if (i > 0 && numbers[i] != numbers[i - 1] + 1 && !allow_gaps) {
      throw InputError(Format(pattern, numbers[i - 1] + 1) + " is missing, and " +
                       Format(pattern, numbers[i]) +
                       " follows it: fill the gap, or give --allow-gaps to leave it out");
    }
    files.push_back(Format(pattern, numbers[i]));
  }
  return files;
}

}  // namespace

// Orders names with runs of digits compared by value and the rest byte by byte, so "f2" comes
// before "f10". Strict, as std::sort requires: equal names give false.
bool NaturalLess(const std::string &a, const std::string &b) {
  size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      // Compare the runs by value: without leading zeros, the longer run
      // is the larger number, else the first differing digit decides.
      size_t ia = i, jb = j;
      while (ia < a.size() && a[ia] == '0') ++ia;
      while (jb < b.size() && b[jb] == '0') ++jb;
      size_t ea = ia, eb = jb;
      while (ea < a.size() && digit(a[ea])) ++ea;
      while (eb < b.size() && digit(b[eb])) ++eb;
      if (ea - ia != eb - jb) return ea - ia < eb - jb;
      // Both runs now have the same length, so comparing them as text equals comparing them as
      // numbers, and no run is too long for an integer type.
      const int c = a.compare(ia, ea - ia, b, jb, eb - jb);
      if (c != 0) return c < 0;
      // Each side skips its own run, leading zeros included, so "f01a" and "f1b" go on with a
      // against b.
      i = ea;
      j = eb;
      continue;
    }
    // Compared as unsigned, so bytes above 127, as in UTF-8 names, sort after ASCII whether or not
    // char is signed.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One name has run out: it goes first, as "f" before "f1".
  if (i < a.size() || j < b.size()) return j < b.size() && i >= a.size();
  return a < b;  // equal by value ("f01" and "f1"): a fixed order all the same
}

// The order of the tests matters. Folders are tried before patterns, so a folder with % in its
// name opens as a folder, and what matches no other form is read as a YUV4MPEG2 file.
std::unique_ptr<PictureSource> OpenPictures(const std::string &input, bool allow_gaps) {
  if (input == "-") {
    return std::make_unique<Y4mSource>(jex::files::BinaryStdin(), false, "standard input");
  }
  std::error_code ec;
  if (fs::is_directory(jex::files::PathOf(input), ec)) {
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(jex::files::PathOf(input), ec)) {
      const std::string name = jex::files::Utf8Of(entry.path());
      if (EndsWithNoCase(name, ".png") && entry.is_regular_file(ec)) files.push_back(name);
    }
    if (ec) throw InputError(input + ": cannot list the folder: " + ec.message());
    if (files.empty()) throw InputError(input + ": the folder holds no .png files");
    // Sorted by value so that unpadded numbers play in order; this order is the order of the
    // pictures.
    std::sort(files.begin(), files.end(), NaturalLess);
    return std::make_unique<PngListSource>(std::move(files), input);
  }
  if (input.find('%') != std::string::npos) {
    if (!ValidPattern(input)) {
      throw InputError(input + ": a pattern needs exactly one number such as %d or %04d");
    }
    return std::make_unique<PngListSource>(NumberedFiles(input, allow_gaps));
  }
  if (EndsWithNoCase(input, ".png")) return std::make_unique<PngListSource>(std::vector{input});
  std::FILE *file = jex::files::Open(input, "rb");
  if (file == nullptr) throw InputError(input + ": cannot open: " + std::strerror(errno));
  // The header is parsed in the constructor. If that throws, the destructor of Y4mSource does not
  // run, so the file has to be closed here.
  try {
    return std::make_unique<Y4mSource>(file, true, input, input);
  } catch (...) {
    std::fclose(file);
    throw;
  }
}

// ---- Scaling ----------------------------------------------------------------------------

namespace {

// Resamples one axis: for each output position the source weights.
struct Taps {
  // weights[o][k] belongs to source sample first[o] + k, and the weights of one output position
  // add up to 1 but for rounding.
  std::vector<uint32_t> first;
  std::vector<std::vector<float>> weights;
};

Taps MakeTaps(uint32_t in, uint32_t out) {
  Taps t;
  t.first.resize(out);
  t.weights.resize(out);
  const double scale = static_cast<double>(in) / out;
  for (uint32_t o = 0; o < out; ++o) {
    std::vector<float> &w = t.weights[o];
    // From 5 samples to 2 the scale is 2.5: output 0 covers [0, 2.5) with weights 0.4, 0.4, 0.2
    // and output 1 covers [2.5, 5) with 0.2, 0.4, 0.4.
    if (scale > 1.0) {  // area average over [o * scale, (o + 1) * scale)
      const double a = o * scale, b = (o + 1) * scale;
      const uint32_t i0 = static_cast<uint32_t>(std::floor(a));
      // Held to `in` because rounding in b could otherwise add a sample past the end.
      const uint32_t i1 = std::min<uint32_t>(in, static_cast<uint32_t>(std::ceil(b)));
      t.first[o] = i0;
      for (uint32_t i = i0; i < i1; ++i) {
        const double cover = std::min<double>(b, i + 1) - std::max<double>(a, i);
        w.push_back(static_cast<float>(cover / scale));
      }
    } else {  // bilinear between the two nearest source samples
      // Lines up pixel centres, not edges. From 2 samples to 4 the scale is 0.5: output 0 falls at
      // -0.25 and is held to 0, output 1 falls at 0.25 and gets weights 0.75 and 0.25.
      double centre = (o + 0.5) * scale - 0.5;
      centre = std::max(0.0, std::min(centre, static_cast<double>(in - 1)));
      const uint32_t i0 = static_cast<uint32_t>(centre);
      const double f = centre - i0;
      t.first[o] = i0;
      w.push_back(static_cast<float>(1.0 - f));
      // At the last sample there is no right neighbour to read; the clamp above makes f 0 there,
      // so the single weight is 1.
      if (i0 + 1 < in) w.push_back(static_cast<float>(f));
    }
  }
  return t;
}

}  // namespace

// A picture that fits the box keeps its size unless `fit` is set; the sample aspect is applied
// only when scaling. For 720 x 576 at 16:15 in a 320 x 200 box, shown_w is 768 and the height
// limits the scale to 0.347, giving 267 x 200 in a frame of 272 x 200.
Placement PlacePicture(uint32_t in_w, uint32_t in_h, double aspect, uint32_t box_w, uint32_t box_h,
                       bool fit) {
  Placement p;
  uint32_t pw = in_w, ph = in_h;
  if (fit || in_w > box_w || in_h > box_h) {
    const double shown_w = in_w * aspect;  // the width in square pixels
    const double scale = std::min(box_w / shown_w, static_cast<double>(box_h) / in_h);
    // Very flat pictures would round to nothing: 1000 x 1 in a 320 x 200 box gives a height of
    // 0.32, raised to 1.
    pw = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(shown_w * scale)), 1, box_w);
    ph = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(in_h * scale)), 1, box_h);
  }
  // Rounded up to whole multiples of 16 and 8, so the frame may exceed a box whose sides are not
  // such multiples.
  p.frame_w = std::max<uint32_t>(16, (pw + 15) / 16 * 16);
  p.frame_h = std::max<uint32_t>(8, (ph + 7) / 8 * 8);
  if (pw != in_w || ph != in_h) {
    p.picture_w = pw;
    p.picture_h = ph;
  }
  return p;
}

// `placement` must come from PlacePicture for a picture of the size of `in`: a picture larger than
// the frame would make the unsigned border sums below wrap.
Image FitPicture(const Image &in, const Placement &placement, Pad pad) {
  const uint32_t width = placement.frame_w, height = placement.frame_h;
  Image out;
  out.width = width;
  out.height = height;
  // The zeros are the black border, which stays unless the edges are repeated at the end.
  out.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  const uint32_t sw = placement.scaled() ? placement.picture_w : in.width;
  const uint32_t sh = placement.scaled() ? placement.picture_h : in.height;
  // An odd remainder goes to the right and bottom: 272 - 267 = 5 leaves 2 columns on the left and
  // 3 on the right.
  const uint32_t ox = (width - sw) / 2, oy = (height - sh) / 2;
  if (sw == in.width && sh == in.height) {
    for (uint32_t y = 0; y < sh; ++y) {
      std::memcpy(&out.rgb[((static_cast<size_t>(oy) + y) * width + ox) * 3],
                  &in.rgb[static_cast<size_t>(y) * in.width * 3], static_cast<size_t>(sw) * 3);
    }
  } else {
    // Two passes: each source row is first resampled to the new width, then the columns to the new
    // height. The rows between stay in floats, so values are rounded only once.
    const Taps tx = MakeTaps(in.width, sw), ty = MakeTaps(in.height, sh);
    std::vector<float> rows(static_cast<size_t>(sw) * in.height * 3);
    for (uint32_t y = 0; y < in.height; ++y) {
      const uint8_t *src = &in.rgb[static_cast<size_t>(y) * in.width * 3];
      float *dst = &rows[static_cast<size_t>(y) * sw * 3];
      for (uint32_t x = 0; x < sw; ++x) {
        float acc[3] = {0, 0, 0};
        const std::vector<float> &w = tx.weights[x];
        for (size_t k = 0; k < w.size(); ++k) {
          const uint8_t *p = src + (tx.first[x] + k) * 3;
          for (int c = 0; c < 3; ++c) acc[c] += w[k] * p[c];
        }
        for (int c = 0; c < 3; ++c) dst[x * 3 + c] = acc[c];
      }
    }
    for (uint32_t y = 0; y < sh; ++y) {
      const std::vector<float> &w = ty.weights[y];
      uint8_t *dst = &out.rgb[((static_cast<size_t>(oy) + y) * width + ox) * 3];
      // Channels are interleaved but never mix vertically, so every byte of a row is treated as a
      // column of its own.
      for (uint32_t x = 0; x < sw * 3; ++x) {
        float acc = 0;
        for (size_t k = 0; k < w.size(); ++k) {
          acc += w[k] * rows[(ty.first[y] + k) * sw * 3 + x];
        }
        // Weights rounded to float can push a sum slightly past 255, hence the clamp after
        // rounding.
        dst[x] = Clamp255(static_cast<int>(std::lround(acc)));
      }
    }
  }
  if (pad == Pad::kEdge) {
    // Every border pixel repeats the nearest pixel of the picture.
    for (uint32_t y = 0; y < height; ++y) {
      // With oy = 2 and sh = 200, row 0 takes row 2 and row 203 takes row 201; rows of the picture
      // map to themselves.
      const uint32_t from_y = std::clamp(y, oy, oy + sh - 1);
      uint8_t *row = &out.rgb[static_cast<size_t>(y) * width * 3];
      const uint8_t *src = &out.rgb[static_cast<size_t>(from_y) * width * 3];
      // Only the middle part is copied, and never onto itself, which memcpy does not allow. The
      // side loops below read the row's own first and last picture pixels, so this must run before
      // them; corners then get the corner pixels.
      if (from_y != y) std::memcpy(row + ox * 3, src + ox * 3, static_cast<size_t>(sw) * 3);
      for (uint32_t x = 0; x < ox; ++x) std::memcpy(row + x * 3, row + ox * 3, 3);
      for (uint32_t x = ox + sw; x < width; ++x)
        std::memcpy(row + x * 3, row + (ox + sw - 1) * 3, 3);
    }
  }
  return out;
}

}  // namespace jexenc
