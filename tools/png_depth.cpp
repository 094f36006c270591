// 16-bit grayscale PNG images through libpng. libpng reports errors by longjmp, so each call
// into it sits in a function that holds only plain data between its setjmp and the calls.
#include "tools/png_depth.h"

#include <png.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace corvessa::tools {
namespace {

// Reads and writes 16-bit grayscale images through libpng over stdio files. ReadDepthPng checks
// the signature and the header before it sizes the image, then has ReadRows decode straight into
// the pixel vector; WriteDepthPng sends pixels the other way through WriteImage. Both give libpng
// a PngFailure as its error pointer: OnPngError leaves the message there and jumps back into the
// helper that is running, which then returns false. The two public functions own the file, the
// libpng structs and the vectors, so a jump never passes over an object that needs destruction.
constexpr uint32_t kMaxSide = 8192;
constexpr size_t kSignatureBytes = 8;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng's message of the failure that ends a call.
struct PngFailure {
  char text[256];
};

// libpng requires that an error handler does not return, so this one ends in a jump to the setjmp
// of the running helper. The message is copied first, cut to 255 characters and a terminator, so
// that the caller can still read it afterwards.
void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->text, sizeof(failure->text), "%s", message);
  png_longjmp(png, 1);
}

// Without a handler of its own libpng would print warnings on standard error; here they are
// dropped.
void OnPngWarning(png_structp, png_const_charp) {}

struct ReadState {
  png_structp png;
  png_infop info;
};

// The header; false when libpng failed (failure->text says why).
bool ReadHeader(ReadState* state, std::FILE* file, png_uint_32* width, png_uint_32* height,
                int* depth, int* colour) {
  if (setjmp(png_jmpbuf(state->png)) != 0) return false;
  png_init_io(state->png, file);
  // ReadDepthPng has already consumed the 8 signature bytes from the file; libpng must be told, or
  // it would look for them again and reject the image.
  png_set_sig_bytes(state->png, static_cast<int>(kSignatureBytes));
  png_read_info(state->png, state->info);
  int interlace = 0;
  png_get_IHDR(state->png, state->info, width, height, depth, colour, &interlace, nullptr,
               nullptr);
  return true;
}

bool ReadRows(ReadState* state, png_bytepp rows) {
  // Armed again here although ReadHeader did the same: a jump buffer is dead once the function
  // that filled it has returned.
  if (setjmp(png_jmpbuf(state->png)) != 0) return false;
  // PNG stores samples big-endian.
  if (std::endian::native == std::endian::little) png_set_swap(state->png);
  // Takes care of interlaced files too, which need several passes, so `rows` must cover the full
  // height.
  png_read_image(state->png, rows);
  // Reads on to the end chunk, so damage behind the last row also makes the read fail.
  png_read_end(state->png, nullptr);
  return true;
}

struct WriteState {
  png_structp png;
  png_infop info;
};

bool WriteImage(WriteState* state, std::FILE* file, png_uint_32 width, png_uint_32 height,
                png_bytepp rows) {
  if (setjmp(png_jmpbuf(state->png)) != 0) return false;
  png_init_io(state->png, file);
  png_set_IHDR(state->png, state->info, width, height, 16, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(state->png, state->info);
  // The swap is set after the header is written and before the first row. libpng applies it to its
  // own copy of each row, so the caller's pixels stay as they are.
  if (std::endian::native == std::endian::little) png_set_swap(state->png);
  png_write_image(state->png, rows);
  png_write_end(state->png, nullptr);
  return true;
}

// The offset counts pixels, not bytes: with width 640, row 2 starts at pixel 1280, which is byte
// 2560. The pointers are valid only while the pixel buffer is neither resized nor freed. The
// const_cast serves libpng's row type; WriteImage only reads through it.
std::vector<png_bytep> RowPointers(const uint16_t* pixels, uint32_t width, uint32_t height) {
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) {
    rows[y] = reinterpret_cast<png_bytep>(const_cast<uint16_t*>(pixels + size_t{y} * width));
  }
  return rows;
}

}  // namespace

bool ReadDepthPng(const std::string& path, DepthImage* image, std::string* error) {
  const std::string subject = "\"" + path + "\": ";
  const File file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) {
    *error = subject + "cannot be opened: " + std::strerror(errno);
    return false;
  }
  png_byte signature[kSignatureBytes] = {};
  if (std::fread(signature, 1, kSignatureBytes, file.get()) != kSignatureBytes ||
      png_sig_cmp(signature, 0, kSignatureBytes) != 0) {
    *error = subject + "not a PNG image";
    return false;
  }
  PngFailure failure{};
  ReadState state{png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError,
                                         OnPngWarning),
                  nullptr};
  if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  const auto destroy = [](ReadState* made) {
    png_destroy_read_struct(&made->png, made->info != nullptr ? &made->info : nullptr, nullptr);
  };
  // Declared after `file`, `failure` and `state`, so it is destroyed before them and libpng's
  // structs go while all that they point to still exists.
  const std::unique_ptr<ReadState, decltype(destroy)> owner(&state, destroy);
  if (state.info == nullptr) {
    *error = subject + "no memory for the PNG reader";
    return false;
  }
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colour = 0;
  if (!ReadHeader(&state, file.get(), &width, &height, &depth, &colour)) {
    *error = subject + "damaged PNG (" + failure.text + ")";
    return false;
  }
  if (colour != PNG_COLOR_TYPE_GRAY || depth != 16) {
    *error = subject + std::to_string(depth) + "-bit " +
             (colour == PNG_COLOR_TYPE_GRAY ? "grayscale" : "colour") +
             " PNG; depth images are 16-bit grayscale";
    return false;
  }
  // Bounds the allocation below: 8192 x 8192 samples of 2 bytes are 128 MiB at most, whatever the
  // header claims.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    *error = subject + "size " + std::to_string(width) + "x" + std::to_string(height) +
             " out of range (1 to " + std::to_string(kMaxSide) + " a side)";
    return false;
  }
  image->width = width;
  image->height = height;
  // Up to here a failure leaves *image untouched; if ReadRows fails, it keeps the new size and
  // whatever rows were decoded.
  image->pixels.assign(size_t{width} * height, 0);
  std::vector<png_bytep> rows = RowPointers(image->pixels.data(), width, height);
  if (!ReadRows(&state, rows.data())) {
    *error = subject + "damaged PNG (" + failure.text + ")";
    return false;
  }
  return true;
}

bool WriteDepthPng(const std::string& path, const DepthImage& image, std::string* error) {
  const std::string subject = "\"" + path + "\": ";
  const File file(std::fopen(path.c_str(), "wb"));
  if (file == nullptr) {
    *error = subject + "cannot be created: " + std::strerror(errno);
    return false;
  }
  PngFailure failure{};
  WriteState state{png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError,
                                           OnPngWarning),
                   nullptr};
  if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  const auto destroy = [](WriteState* made) {
    png_destroy_write_struct(&made->png, made->info != nullptr ? &made->info : nullptr);
  };
  const std::unique_ptr<WriteState, decltype(destroy)> owner(&state, destroy);
  if (state.info == nullptr) {
    *error = subject + "no memory for the PNG writer";
    return false;
  }
  std::vector<png_bytep> rows = RowPointers(image.pixels.data(), image.width, image.height);
  if (!WriteImage(&state, file.get(), image.width, image.height, rows.data())) {
    *error = subject + "cannot be written (" + failure.text + ")";
    return false;
  }
  // FileCloser cannot report an error, so buffered bytes are pushed out here, where a full disk
  // can still turn into a failure.
  if (std::fflush(file.get()) != 0) {
    *error = subject + "cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace corvessa::tools
