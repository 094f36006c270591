// corvessa export.
#include "tools/export_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "recording/recording_reader.h"
#include "tools/client_options.h"
#include "tools/image_sequence.h"
#include "tools/png_depth.h"
#include "tools/sequence_options.h"

namespace corvessa::tools {
namespace {

// Copies a recording into a folder of PNG images with a timestamp file per plane. RunExportCommand
// parses the arguments and Export does the work: it opens the recording, makes the target folder,
// opens a PlaneWriter for depth and, if the recording has truth, one for truth, then reads, scales
// and writes frame by frame. Each step returns false with the reason in `error`, which ends the
// export; images written up to then stay on disk.
constexpr char kCommand[] = "export";
constexpr char kUsage[] =
    "Usage: corvessa export FILE DIR [--scale U]\n"
    "Writes the recording FILE as an image sequence into DIR (made if missing): a\n"
    "16-bit grayscale PNG per frame in DIR/depth/, named by its time, and the\n"
    "timestamp file DIR/depth.txt (\"SECONDS depth/NAME.png\" a line), which\n"
    "corvessa import reads back. A recording with ground truth also gets DIR/truth/\n"
    "and DIR/truth.txt, the truth values unscaled. A DIR that holds a sequence\n"
    "already is refused.\n"
    "  --scale U  store U units per metre (default 1000: millimetres)\n"
    "Exit status: 0 exported, 1 failure, 2 bad usage.\n";
constexpr double kMillimetresPerMetre = 1000;

// Makes the last folder of the path only, so its parent must exist. A path that exists already
// counts as success.
bool MakeFolder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  *error = "\"" + path + "\": cannot be made: " + std::strerror(errno);
  return false;
}

// One plane of the sequence: its folder, its timestamp file, the image of each frame.
class PlaneWriter {
 public:
  PlaneWriter(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}

  // Has to succeed before Add is called. The check for an existing timestamp file comes first, so
  // that a refusal leaves the folder as it was.
  bool Open(std::string* error) {
    const std::string indexPath = dir_ + "/" + name_ + ".txt";
    // A sequence there already is kept, not overwritten image by image.
    std::error_code ignored;
    // With the error code argument this does not throw; if the check itself fails it yields false,
    // and the steps below go on to report what they cannot create.
    if (std::filesystem::exists(indexPath, ignored)) {
      *error = "\"" + indexPath + "\": exists already; export into a new or empty folder";
      return false;
    }
    if (!MakeFolder(dir_ + "/" + name_, error)) return false;
    index_.open(indexPath, std::ios::trunc);
    if (!index_) {
      *error = "\"" + indexPath + "\": cannot be created";
      return false;
    }
    index_ << "# " << name_ << " images of a Corvessa recording: seconds, file\n";
    return true;
  }

  bool Add(uint64_t timestamp, const DepthImage& image, std::string* error) {
    // With an empty file name the line is the seconds followed by the separator; cutting the last
    // character leaves the seconds, which name the image. Name and timestamp entry thus come from
    // the same formatting.
    const std::string line = SequenceLine(timestamp, "");
    const std::string file = name_ + "/" + line.substr(0, line.size() - 1) + ".png";
    // The image is written before its line, so the timestamp file does not list an image that
    // failed to be written.
    if (!WriteDepthPng(dir_ + "/" + file, image, error)) return false;
    index_ << SequenceLine(timestamp, file) << '\n';
    if (!index_) {
      *error = "\"" + dir_ + "/" + name_ + ".txt\": cannot be written";
      return false;
    }
    return true;
  }

 private:
  std::string dir_;
  std::string name_;
  std::ofstream index_;
};

// The image must already hold as many pixels as the input. On false it is partly overwritten and
// must not be used.
bool Scale(const std::vector<uint16_t>& millimetres, double scale, DepthImage* image) {
  const double factor = scale / kMillimetresPerMetre;
  for (size_t i = 0; i < millimetres.size(); ++i) {
    const double value = std::round(millimetres[i] * factor);
    // Refuses instead of clipping. At 5000 units per metre the factor is 5: 13107 mm becomes 65535
    // and fits, 13108 mm becomes 65540 and does not. A depth of 0 stays 0 at any scale.
    if (value > UINT16_MAX) return false;
    image->pixels[i] = static_cast<uint16_t>(value);
  }
  return true;
}

bool Export(const SequenceOptions& options, std::string* error) {
  corvessa_recording::RecordingReader reader;
  if (!reader.Open(options.first, error) || !MakeFolder(options.second, error)) return false;
  const corvessa_recording::RecordingHeader& header = reader.Header();
  PlaneWriter depthPlane(options.second, "depth");
  PlaneWriter truthPlane(options.second, "truth");
  if (!depthPlane.Open(error) || (reader.HasTruth() && !truthPlane.Open(error))) return false;
  const size_t pixels = size_t{header.width} * header.height;
  std::vector<uint16_t> depth(pixels);
  // The buffers are allocated once and overwritten by each frame; Scale and ReadFrame depend on
  // them having width * height values.
  DepthImage image{header.width, header.height, std::vector<uint16_t>(pixels)};
  DepthImage truth{header.width, header.height, std::vector<uint16_t>(pixels)};
  for (uint64_t k = 0; k < reader.FrameCount(); ++k) {
    corvessa_recording::RecordingFrameHeader frame{};
    if (!reader.ReadFrame(k, &frame, depth.data(), truth.pixels.data(), error)) return false;
    if (!Scale(depth, options.scale, &image)) {
      *error = "frame " + std::to_string(k) + ": a depth beyond what 16 bits hold at --scale " +
               std::to_string(options.scale);
      return false;
    }
    // Truth values go out as read, since they are identifiers and scaling would change which
    // person or object they name.
    if (!depthPlane.Add(frame.timestamp, image, error) ||
        (reader.HasTruth() && !truthPlane.Add(frame.timestamp, truth, error))) {
      return false;
    }
  }
  std::printf("exported %llu frames into \"%s\"\n",
              static_cast<unsigned long long>(reader.FrameCount()), options.second.c_str());
  return true;
}

}  // namespace

int RunExportCommand(int argc, char** argv) {
  SequenceOptions options;
  // A value here means that the command ends now with that exit status; an empty result means that
  // the options are ready for Export.
  if (const std::optional<int> exit =
          ParseSequenceOptions(kCommand, argc, argv, false, kUsage, &options)) {
    return *exit;
  }
  std::string error;
  // The message is passed as an argument to "%s", so a percent sign in a path is not read as a
  // format.
  return Export(options, &error) ? 0 : ReportFailure(kCommand, "%s", error.c_str());
}

}  // namespace corvessa::tools
