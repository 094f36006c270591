// corvessa evaluate CONNECTION... [--vendor NAME] [--baseline] [--frames N] [--json]
#include "tools/evaluate_command.h"

#include <cstdio>

#include "framework/scene_meta_data.h"
#include "framework/telvaro.h"
#include "sensor/context_holder.h"
#include "sensor/initialize_sensor.h"
#include "sensor/node_holder.h"
#include "tools/baseline_analyzer.h"
#include "tools/client_options.h"
#include "tools/evaluate_options.h"
#include "tools/evaluate_report.h"
#include "tools/evaluate_score.h"

namespace corvessa::tools {
namespace {

// Runs a scene-analysis module over each given source and scores its labels against the truth that
// the depth frames carry. RunEvaluateCommand parses the options and calls ScoreSource for one
// connection after another; that opens the sensor, pulls frames in a loop, checks each and passes
// it to a SourceScorer, whose totals land in the connection's SourceResult. The scorer and the
// sensor's holders live for one source, so their state does not carry over to the next. The report
// is printed once, after the last source has succeeded.
constexpr char kUsage[] =
    "Usage: corvessa evaluate CONNECTION... [--vendor NAME] [--baseline] [--frames N] [--json]\n"
    "Scores a scene-analysis module on sources that carry per-pixel ground truth (the\n"
    "simulated sensor's scene=NAME scripts, recordings of them). For each connection\n"
    "string it opens the sensor, runs the module's analyzer (\"UseServer\" 0) on every\n"
    "frame and compares its labels 1 to 9 with the truth (CLEAR-MOT), over the pixels\n"
    "with depth:\n"
    "  a truth person and a label match when their IoU is at least 0.5 (Hungarian\n"
    "  matching per frame, a match of the frame before kept while it holds);\n"
    "  a truth person counts once at least 1/400 of the image's pixels of them have\n"
    "  depth (768 at 640x480, 192 at 320x240); below that they are not required, and a\n"
    "  label on them is neither a match nor a false person;\n"
    "  MOTA = 1 - (misses + false persons + ID switches) / person-frames that count.\n"
    "Columns: MOTA, IoU (mean of the matches), miss, false (false persons) split by\n"
    "what lies under most of them: obj (a movable object), room, pers (another\n"
    "person); objrun (the longest false person on an object: the most frames in a row\n"
    "one label was one), IDsw (a person matched to another label than before), frag\n"
    "(matched again after a miss), delay (frames from a person's first counting frame\n"
    "to the first match: mean/max over those found), found (persons found / persons);\n"
    "crossings (of truth persons, below), IDsw@cross (ID switches of either person\n"
    "of a crossing from 30 frames before its contact to 30 after it ends).\n"
    "Crossings come from the truth alone. A person is in view with as many truth\n"
    "pixels as counting takes (with depth or not). Two are in contact while both are\n"
    "in view with touching or overlapping bounding boxes, and while one of them is\n"
    "out of view for at most 150 frames; the contact ends once both are seen apart\n"
    "for 5 frames on end. It is a crossing when their left-right order (mean column)\n"
    "is then not the one from before they met, or when the farther one (mean depth)\n"
    "had under half the pixels they met with: hidden by the other and out again.\n"
    "A contact is one crossing, whatever happens in it.\n"
    "A simulated sensor or a recording (file:) without a pace key runs with pace=free\n"
    "(no frame dropped); a source is read until it ends or for N frames.\n"
    "  --vendor NAME  the module's vendor (default Dravenholt)\n"
    "  --baseline     also score the built-in baseline (background = median of the\n"
    "                 first 30 frames, nearer by a margin = foreground, components,\n"
    "                 greedy overlap tracking), on a row under the module's\n"
    "  --frames N     at most N frames of each source (needed for one without end)\n"
    "  --json         one JSON object instead of the table\n"
    "The module is found through TELVARO_MODULE_PATH, then beside the platform library.\n"
    "Exit status: 0 every source scored, 1 failure, 2 bad usage.\n";

// Frames of one source, scored for the module and optionally the baseline.
class SourceScorer {
 public:
  explicit SourceScorer(bool baseline) : baseline_(baseline) {}

  // Both scores see the same depth and truth and differ only in the labels, so their results can
  // be compared. The labels must cover width * height pixels, which ScoreSource checks before
  // calling.
  void Add(const XnDepthMetaData& depth, const uint16_t* labels) {
    const uint32_t width = depth.map.xRes;
    const uint32_t height = depth.map.yRes;
    module_.AddFrame({width, height, depth.depth, depth.truth, labels});
    if (baseline_) {
      // The baseline gets the depth alone, without the truth. It learns its background from the
      // first frames, so frames must arrive once each and in order.
      const std::vector<uint16_t>& baselineLabels =
          baselineAnalyzer_.Update(width, height, depth.depth);
      baselineScore_.AddFrame({width, height, depth.depth, depth.truth, baselineLabels.data()});
    }
  }

  // Takes the totals as they stand, so it is called after the last frame. Without the baseline,
  // result.baseline is not touched.
  void Fill(SourceResult& result) const {
    result.module = {module_.Totals(), module_.Delays()};
    if (baseline_)
      result.baseline = AnalyzerResult{baselineScore_.Totals(), baselineScore_.Delays()};
  }

 private:
  bool baseline_;
  SequenceScore module_;
  BaselineAnalyzer baselineAnalyzer_;
  SequenceScore baselineScore_;
};

// Scores one source into `result`; the exit status 1 after naming the failure.
int ScoreSource(const std::string& connection, const EvaluateOptions& options,
                SourceResult& result) {
  // Kept in a local because name points into it until the function returns. "file:a.rec" becomes
  // "file:a.rec,pace=free", while a string that already has a pace key comes back unchanged.
  const std::string opened = WithFreePace(connection);
  const char* name = opened.c_str();
  // Holders are released in reverse order: the nodes before the context.
  ContextHolder context;
  NodeHolder sceneAnalyzer;
  NodeHolder depthGenerator;
  XnStatus status = InitializeSensor(context, sceneAnalyzer, depthGenerator, name,
                                     options.vendor.c_str(), stderr);
  if (status != StatusOk) {
    return ReportFailure("evaluate", "opening the sensor '%s' failed: %s", name,
                         xnGetStatusString(status));
  }
  status = xnStartGeneratingAll(context.handle);
  if (status != StatusOk) {
    return ReportFailure("evaluate", "starting the generators of '%s' failed: %s", name,
                         xnGetStatusString(status));
  }
  // The result keeps the string as the user typed it; the failure messages use name, which may
  // have the pace key added.
  result.connection = connection;
  SourceScorer scorer(options.baseline);
  xn::SceneMetaData scene;
  uint64_t frames = 0;
  // Without a frame limit the loop runs until the source ends. With a limit of 3 it handles frames
  // 0, 1 and 2 and stops before a fourth wait.
  while (!options.frames || frames < *options.frames) {
    status = xnWaitOneUpdateAll(context.handle, depthGenerator.handle);
    // The end of the stream is a normal way out, not a failure, so it is tested before the general
    // status check.
    if (status == StatusEndOfStream) break;
    if (status != StatusOk) {
      return ReportFailure("evaluate", "waiting for frame %llu of '%s' failed: %s",
                           static_cast<unsigned long long>(frames), name,
                           xnGetStatusString(status));
    }
    XnDepthMetaData depth{};
    status = xnGetDepthMetaData(depthGenerator.handle, &depth);
    // The labels are read only once the depth has been, so the check below serves both calls and
    // reports the first failure.
    if (status == StatusOk)
      status = xnGetSceneMetaData(sceneAnalyzer.handle, scene.GetUnderlying());
    if (status != StatusOk) {
      return ReportFailure("evaluate", "reading frame %llu of '%s' failed: %s",
                           static_cast<unsigned long long>(frames), name,
                           xnGetStatusString(status));
    }
    // Scoring compares labels with the truth pixel by pixel, so a frame without it is refused
    // before it reaches the scorer.
    if (depth.truth == nullptr) {
      return ReportFailure("evaluate", "'%s' carries no ground truth to score against", name);
    }
    // The scorer gets one width and height for depth, truth and labels alike, so the label map
    // must have the depth's size: 320x240 labels under 640x480 depth would be read past their end.
    if (scene.XRes() != depth.map.xRes || scene.YRes() != depth.map.yRes) {
      return ReportFailure("evaluate", "the labels of '%s' are %ux%u, its depth %ux%u", name,
                           scene.XRes(), scene.YRes(), depth.map.xRes, depth.map.yRes);
    }
    // The first frame fixes the size for the whole source; later frames are held to it.
    if (frames == 0) {
      result.width = depth.map.xRes;
      result.height = depth.map.yRes;
    } else if (depth.map.xRes != result.width || depth.map.yRes != result.height) {
      // The scores and the baseline's background are per pixel of one size.
      return ReportFailure("evaluate", "frame %llu of '%s' is %ux%u, the frames before %ux%u",
                           static_cast<unsigned long long>(frames), name, depth.map.xRes,
                           depth.map.yRes, result.width, result.height);
    }
    scorer.Add(depth, scene.Data());
    ++frames;
  }
  // Reached when the stream ends before its first frame; the result's width and height were not
  // set then, so there is nothing to report.
  if (frames == 0) return ReportFailure("evaluate", "'%s' gave no frame", name);
  scorer.Fill(result);
  return 0;
}

}  // namespace

int RunEvaluateCommand(int argc, char** argv) {
  EvaluateOptions options;
  const std::string error = ParseEvaluateOptions(argc, argv, options);
  // Help comes before the error, so asking for it prints the usage to stdout with status 0.
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!error.empty()) return ReportUsageError("evaluate", error, kUsage);

  // Sized up front so that results[i] belongs to connections[i].
  std::vector<SourceResult> results(options.connections.size());
  for (size_t i = 0; i < options.connections.size(); ++i) {
    // The first failing source ends the command, and nothing reaches stdout for those scored
    // before it.
    if (const int exit = ScoreSource(options.connections[i], options, results[i]); exit != 0) {
      return exit;
    }
  }
  const std::string text = options.json ? FormatJson(results, options.vendor) + "\n"
                                        : FormatTable(results, options.vendor);
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace corvessa::tools
