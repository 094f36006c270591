// corvessa import.
#include "tools/import_command.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "recording/recording_writer.h"
#include "tools/client_options.h"
#include "tools/image_sequence.h"
#include "tools/png_depth.h"
#include "tools/sequence_options.h"

namespace corvessa::tools {
namespace {

// Builds one recording from a folder of depth images. The options give the folder, the output file
// and the camera values; the timestamp file is read whole first, then the images are taken one at
// a time: decoded, compared in size, scaled to millimetres and appended. The recording is created
// only after the first image is decoded, because its intrinsics depend on the image size. Errors
// travel up as text in one string, and the command prints it after cleaning up.
constexpr char kCommand[] = "import";
constexpr char kUsage[] =
    "Usage: corvessa import DIR FILE [--scale U] [--focal F] [--index NAME]\n"
    "Makes the recording FILE from the image sequence in DIR: the timestamp file\n"
    "DIR/depth.txt lists one image a line as \"SECONDS PATH\" (PATH relative to DIR;\n"
    "'#' starts a comment), each a 16-bit grayscale PNG of depth, all of one size.\n"
    "FILE must not exist: a recording replaces nothing.\n"
    "  --scale U   the images store U units per metre (default 1000: millimetres;\n"
    "              5000 for sets stored in fifths of a millimetre)\n"
    "  --focal F   the camera's focal length in pixels (default 525 at 640 wide,\n"
    "              scaled with the width); the centre is the image's\n"
    "  --index NAME  the timestamp file's name in DIR (default depth.txt)\n"
    "Exit status: 0 imported, 1 failure, 2 bad usage.\n";
constexpr double kDefaultFocalAt640 = 525;
constexpr double kMillimetresPerMetre = 1000;

// The stored values in millimetres, rounded; false when one is beyond 65535 mm.
bool ToMillimetres(const DepthImage& image, double scale, std::vector<uint16_t>* depth) {
  depth->resize(image.pixels.size());
  // At scale 5000 the factor is 0.2, so a stored 5000 becomes 1000 mm; at the default 1000 the
  // values stay as they are.
  const double factor = kMillimetresPerMetre / scale;
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const double mm = std::round(image.pixels[i] * factor);
    // Tested while still a double, because converting a value outside the range of uint16_t is
    // undefined. At scale 500 a stored 40000 would be 80000 mm and fails here.
    if (mm > UINT16_MAX) return false;
    (*depth)[i] = static_cast<uint16_t>(mm);
  }
  return true;
}

XnDepthIntrinsics IntrinsicsOf(const DepthImage& image, const SequenceOptions& options) {
  // Without --focal a 320 pixel wide image gets 525 * 320 / 640 = 262.5. Both axes share the one
  // focal length.
  const double focal = options.focal.value_or(kDefaultFocalAt640 * image.width / 640.0);
  // Pixel centres lie at whole coordinates, so the middle of 640 columns, 0 to 639, is 319.5 and
  // not 320.
  return {image.width, image.height, focal, focal, (image.width - 1) / 2.0,
          (image.height - 1) / 2.0};
}

// Imports every image of `entries` into `writer`; false with `error` naming image and frame.
bool Import(const SequenceOptions& options, const std::string& indexPath,
            const std::vector<SequenceEntry>& entries,
            corvessa_recording::RecordingWriter* writer, std::string* error) {
  DepthImage image;
  std::vector<uint16_t> depth;
  // ReadSequenceIndex refuses a list without images, so this loop runs at least once and Create
  // comes before Finish.
  for (size_t k = 0; k < entries.size(); ++k) {
    const SequenceEntry& entry = entries[k];
    const std::string frame = "frame " + std::to_string(k) + " (\"" + indexPath + "\" line " +
                              std::to_string(entry.line) + "): ";
    // Kept before the read below overwrites `image`; they hold the size of the image before this
    // one and mean nothing for the first.
    const uint32_t width = image.width;
    const uint32_t height = image.height;
    if (!ReadDepthPng(options.first + "/" + entry.file, &image, error)) {
      *error = frame + *error;
      return false;
    }
    if (k == 0) {
      if (!writer->Create(options.second, IntrinsicsOf(image, options), false,
                          "import:" + options.first, error)) {
        return false;
      }
    } else if (image.width != width || image.height != height) {
      *error = frame + "\"" + entry.file + "\" is " + std::to_string(image.width) + "x" +
               std::to_string(image.height) + ", the images before it " + std::to_string(width) +
               "x" + std::to_string(height);
      return false;
    }
    if (!ToMillimetres(image, options.scale, &depth)) {
      *error = frame + "\"" + entry.file + "\" holds a depth beyond 65535 mm at --scale " +
               std::to_string(options.scale);
      return false;
    }
    if (!writer->Append(static_cast<uint32_t>(k), entry.timestamp, depth.data(), nullptr,
                        error)) {
      return false;
    }
  }
  // The import counts as done only if Finish succeeds too; a failure here takes the same cleanup
  // path as a bad image.
  return writer->Finish(error);
}

}  // namespace

int RunImportCommand(int argc, char** argv) {
  SequenceOptions options;
  // A value means the command ends here with that exit status; an empty optional means the options
  // are filled in and the work goes on.
  if (const std::optional<int> exit =
          ParseSequenceOptions(kCommand, argc, argv, true, kUsage, &options)) {
    return *exit;
  }
  const std::string indexPath = options.first + "/" + options.index;
  std::vector<SequenceEntry> entries;
  std::string error;
  if (!ReadSequenceIndex(indexPath, &entries, &error)) {
    return ReportFailure(kCommand, "%s", error.c_str());
  }
  // Declared outside the block so that it outlives the writer: the writer must be destroyed before
  // the file is removed below.
  bool created = false;
  {
    corvessa_recording::RecordingWriter writer;
    if (Import(options, indexPath, entries, &writer, &error)) {
      std::printf("imported %zu frames into \"%s\"\n", entries.size(), options.second.c_str());
      return 0;
    }
    created = writer.Created();
  }
  // A failed import leaves no half recording behind, and a file it did not make alone.
  if (created) std::remove(options.second.c_str());
  return ReportFailure(kCommand, "%s", error.c_str());
}

}  // namespace corvessa::tools
