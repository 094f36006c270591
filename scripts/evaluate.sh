#!/usr/bin/env bash
# Scores the scene-analysis module and the baseline on every scripted scene of
# the simulated sensor, at 640x480 and 320x240 and under several camera
# set-ups, one `corvessa evaluate` per combination in parallel, and prints one
# table: module and baseline side by side, a row per combination and a total.
# Usage: scripts/evaluate.sh [BUILD_DIR]
# SCENES, SIZES and CAMERAS (space-separated; a camera is a comma-separated
# list of connection-string keys, "default" for none) and JOBS override the
# defaults below; FRAMES=N scores at most N frames of each.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-evaluate}"
scenes=(${SCENES:-door chair box carry sit still side-by-side child near-far crowd wave cross})
sizes=(${SIZES:-640x480 320x240})
cameras=(${CAMERAS:-default fov=70,height=1.2,tilt=0 fov=58,height=2.6,tilt=25,roll=4 model=sl})
jobs="${JOBS:-$(nproc)}"
limit=()
[[ -z "${FRAMES:-}" ]] || limit=(--frames "$FRAMES")

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
# The compiler's output only when the build fails: the table is the output.
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVESSA_BUILD_TESTS=OFF &&
       cmake --build "$build" -j "$jobs" --target corvessa dravenholt; } >"$results/build.log" 2>&1
then
  cat "$results/build.log" >&2
  exit 1
fi

index=0
for scene in "${scenes[@]}"; do
  for size in "${sizes[@]}"; do
    for camera in "${cameras[@]}"; do
      connection="synthetic:scene=$scene,size=$size"
      [[ "$camera" == default ]] || connection+=",$camera"
      while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
      name="$(printf '%04d' "$index")"
      ("$build/bin/corvessa" evaluate "$connection" --baseline "${limit[@]}" --json >"$results/$name.json" \
        2>"$results/$name.err" || echo "$connection" >"$results/$name.failed") &
      index=$((index + 1))
    done
  done
done
wait

python3 - "$results" <<'PYTHON'
import json, pathlib, sys

results = pathlib.Path(sys.argv[1])
COUNTS = ["person_frames", "matches", "misses", "id_switches", "fragmentations", "crossings",
          "id_switches_at_crossings"]

def add(total, part):
    for key in COUNTS:
        total[key] = total.get(key, 0) + part[key]
    total["iou_sum"] = total.get("iou_sum", 0) + (part["mean_iou"] or 0) * part["matches"]
    for kind in ("object", "room", "person"):
        total[kind] = total.get(kind, 0) + part["false_persons"][kind]

def cells(t):
    errors = t["misses"] + t["object"] + t["room"] + t["person"] + t["id_switches"]
    mota = f"{1 - errors / t['person_frames']:.3f}" if t["person_frames"] else "-"
    iou = f"{t['iou_sum'] / t['matches']:.3f}" if t["matches"] else "-"
    return [mota, iou, str(t["misses"]), f"{t['object']}/{t['room']}/{t['person']}",
            str(t["id_switches"]), str(t["id_switches_at_crossings"]), str(t["fragmentations"])]

header = ["source", "frames", "person-frames", "crossings"]
group = ["MOTA", "IoU", "miss", "false o/r/p", "IDsw", "IDsw@cross", "frag"]
rows = [header + group + ["|"] + group]
failed = []
total = {"module": {}, "baseline": {}}
frames = 0
for path in sorted(results.glob("*.json")):
    if path.with_suffix(".failed").exists():
        failed.append(path.with_suffix(".failed").read_text().strip() + ": " +
                      path.with_suffix(".err").read_text().strip())
        continue
    report = json.loads(path.read_text())
    for source in report["sources"]:
        one = {}
        for analyzer in ("module", "baseline"):
            part = {}
            add(part, source[analyzer])
            add(total[analyzer], source[analyzer])
            one[analyzer] = part
        frames += source["frames"]
        rows.append([source["connection"].removeprefix("synthetic:"), str(source["frames"]),
                     str(source["module"]["person_frames"]), str(source["module"]["crossings"])] +
                    cells(one["module"]) + ["|"] +
                    cells(one["baseline"]))
if total["module"]:
    rows.append(["total", str(frames), str(total["module"]["person_frames"]),
                 str(total["module"]["crossings"])] +
                cells(total["module"]) + ["|"] + cells(total["baseline"]))
widths = [max(len(row[i]) for row in rows) for i in range(len(header) + 2 * len(group) + 1)]
print("module Dravenholt; after the |: the baseline")
for row in rows:
    print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in
                    enumerate(zip(row, widths))))
for line in failed:
    print("failed:", line, file=sys.stderr)
sys.exit(1 if failed else 0)
PYTHON
