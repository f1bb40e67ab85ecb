#!/usr/bin/env bash
# Compares two versions of the program as a whole, side by side in one run: the five workloads W1
# to W5, the 10,000-invoice batch with two jobs and with one, and the hostile inputs (see
# bench/workloads.py), each timed with hyperfine, with each one's peak resident size, the ratio
# NEW / OLD and, for W1 to W5, the floor (bench/floor.cpp: inflating the template and writing a
# stored archive of the output's size from memory) and NEW / floor.
#
#   bench/compare.sh OLD NEW [-- HYPERFINE OPTIONS]
#
# OLD and NEW are commits (anything git names: 2bdc093, main, HEAD~3) or paths of built programs.
# A commit is taken out of git into build-compare/src-<commit>/ and built there (Release, the
# program alone, in build-compare/bin-<commit>/; kept for the next run). The inputs are written to
# build-compare/workloads/ by bench/workloads.py of this tree, the same for both, and each output
# goes to a folder of its own version. Before timing, each case runs once per version: its exit
# status is checked and the two outputs' parts are compared (a difference is reported, not
# fatal). A hostile case is run under a memory limit of 8 GiB and a time limit of 120 s; a
# version that passes either is reported so and left out of its timing.
#
# RUNS (default 15) sets the runs per case, HOSTILE_RUNS (default 3) those of the hostile cases;
# ONLY (a regular expression) limits the cases by name.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: bench/compare.sh OLD NEW [-- HYPERFINE OPTIONS]" >&2
  exit 2
fi
OLD=$1
NEW=$2
shift 2
[ "${1:-}" = "--" ] && shift
EXTRA=("$@")
RUNS=${RUNS:-15}
HOSTILE_RUNS=${HOSTILE_RUNS:-3}
ONLY=${ONLY:-.}

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$ROOT/build-compare
mkdir -p "$WORK"

# Prints the path of the program that $1 names: a built program as it is, else a commit built in
# a folder of its own.
program_of() {
  local what=$1
  if [ -f "$what" ] && [ -x "$what" ]; then
    realpath "$what"
    return
  fi
  local commit
  commit=$(git -C "$ROOT" rev-parse --verify --quiet "$what^{commit}") || {
    echo "neither a program nor a commit: $what" >&2
    exit 2
  }
  commit=${commit:0:12}
  local src=$WORK/src-$commit bin=$WORK/bin-$commit
  if [ ! -x "$bin/morvane" ]; then
    if [ ! -f "$src/CMakeLists.txt" ]; then
      rm -rf "$src"
      mkdir -p "$src"
      git -C "$ROOT" archive "$commit" | tar -x -C "$src"
    fi
    echo "building $what ($commit) in $bin" >&2
    cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF \
      > "$bin.log" 2>&1 || { cat "$bin.log" >&2; exit 1; }
    ninja -C "$bin" -j "${JOBS:-2}" morvane >> "$bin.log" 2>&1 || { tail -30 "$bin.log" >&2; exit 1; }
  fi
  echo "$bin/morvane"
}

OLD_BIN=$(program_of "$OLD")
NEW_BIN=$(program_of "$NEW")
# Both run from copies made now: a program's resident size counts the pages of its file that it
# touches, and a file just written sits in memory otherwise than one read from the disk (a program
# just built showed 0.3-0.5 MB more than the same bytes read back), so the two start alike.
mkdir -p "$WORK/run-old" "$WORK/run-new"
cp "$OLD_BIN" "$WORK/run-old/morvane"
cp "$NEW_BIN" "$WORK/run-new/morvane"
OLD_BIN=$WORK/run-old/morvane
NEW_BIN=$WORK/run-new/morvane

INPUTS=$WORK/workloads
if [ ! -f "$INPUTS/cases.tsv" ] || [ "$ROOT/bench/workloads.py" -nt "$INPUTS/cases.tsv" ]; then
  echo "writing the inputs to $INPUTS" >&2
  rm -rf "$INPUTS"
  python3 "$ROOT/bench/workloads.py" "$INPUTS"
fi
FLOOR=$WORK/floor
if [ ! -x "$FLOOR" ] || [ "$ROOT/bench/floor.cpp" -nt "$FLOOR" ]; then
  g++ -std=c++20 -O2 -o "$FLOOR" "$ROOT/bench/floor.cpp" -ldeflate
fi
RESULTS=$WORK/results
rm -rf "$RESULTS" "$WORK/out-old" "$WORK/out-new" "$WORK/out-floor"
mkdir -p "$RESULTS" "$WORK/out-old" "$WORK/out-new" "$WORK/out-floor"

# The command line of case $2 for the program $1 writing into folder $3, one word a line.
arguments() {
  local program=$1 case_args=$2 out=$3
  printf '%s\n' "$program"
  local IFS=$'\t'
  for word in $case_args; do
    word=${word//@IN@/$INPUTS}
    printf '%s\n' "${word//@OUT@/$out}"
  done
}

quoted() { local IFS=' '; printf '%q ' "$@"; }

# Runs a command once, under the limits of the hostile cases; prints "status peak_kb" or
# "limit" when it passed a limit.
run_once() {
  local status=0
  (
    ulimit -v $((8 << 20))
    exec /usr/bin/time -f '%M' -o "$RESULTS/time" timeout 120 "$@" > /dev/null 2>&1
  ) || status=$?
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    echo limit
  else
    echo "$status $(tail -1 "$RESULTS/time" 2> /dev/null || echo 0)"
  fi
}

# Prints whether two .docx files hold the same parts, byte for byte.
same_parts() {
  python3 - "$1" "$2" << 'PY'
import sys, zipfile
def parts(path):
    with zipfile.ZipFile(path) as archive:
        return {name: archive.read(name) for name in archive.namelist()}
try:
    a, b = parts(sys.argv[1]), parts(sys.argv[2])
except Exception as error:
    print("unreadable: %s" % error)
    sys.exit()
if a == b:
    print("same parts")
else:
    differ = sorted(n for n in set(a) | set(b) if a.get(n) != b.get(n))
    print("parts differ: " + ", ".join(differ[:5]))
PY
}

echo "OLD $OLD: $OLD_BIN"
echo "NEW $NEW: $NEW_BIN"
while IFS=$'\t' read -r name expected case_args; do
  [[ $name =~ $ONLY ]] || continue
  mapfile -t old_cmd < <(arguments "$OLD_BIN" "$case_args" "$WORK/out-old")
  mapfile -t new_cmd < <(arguments "$NEW_BIN" "$case_args" "$WORK/out-new")
  runs=$RUNS
  [[ $name == H* ]] && runs=$HOSTILE_RUNS
  prepare=(true)
  if [[ $name == B* ]]; then
    # Every batch run writes its documents anew into an empty folder.
    prepare=("rm -rf $WORK/out-old/$name $WORK/out-new/$name && mkdir -p $WORK/out-old/$name $WORK/out-new/$name")
  fi
  bash -c "${prepare[0]}"
  read -r old_status old_peak <<< "$(run_once "${old_cmd[@]}")"
  read -r new_status new_peak <<< "$(run_once "${new_cmd[@]}")"
  bash -c "${prepare[0]}"
  note=""
  commands=()
  names=()
  for side in old new; do
    status_var=${side}_status
    cmd_var=${side}_cmd[@]
    # A version that passes a limit, or ends otherwise than the case expects (such as one
    # without the option the case needs), is reported and not timed.
    if [ "${!status_var}" = limit ]; then
      note+=" $side passed a limit (120 s or 8 GiB);"
    elif [ "${!status_var}" != "$expected" ]; then
      note+=" $side exit ${!status_var}, expected $expected;"
    else
      names+=(-n "$side")
      commands+=("$(quoted "${!cmd_var}")")
    fi
  done
  floor_output=""
  if [[ $name == W* ]] && [ -f "$WORK/out-new/$name.docx" ]; then
    template=$(arguments "$NEW_BIN" "$case_args" "$WORK/out-new" | sed -n 3p)
    size=$(stat -c %s "$WORK/out-new/$name.docx")
    names+=(-n floor)
    commands+=("$(quoted "$FLOOR" "$template" "$size" "$WORK/out-floor/$name.docx")")
    [ -f "$WORK/out-old/$name.docx" ] &&
      note+=" $(same_parts "$WORK/out-old/$name.docx" "$WORK/out-new/$name.docx");"
  fi
  echo "== $name:${note:- }"
  if [ ${#commands[@]} -gt 0 ]; then
    args=()
    for i in "${!commands[@]}"; do args+=("${names[$((2 * i))]}" "${names[$((2 * i + 1))]}" "${commands[$i]}"); done
    hyperfine --style basic --warmup 2 --runs "$runs" -i --prepare "${prepare[0]}" \
      --export-json "$RESULTS/$name.json" "${EXTRA[@]}" "${args[@]}" > "$RESULTS/$name.log" 2>&1 ||
      { tail -5 "$RESULTS/$name.log"; continue; }
  fi
  printf '%s\t%s\t%s\t%s\n' "$name" "${old_peak:-0}" "${new_peak:-0}" "$note" >> "$RESULTS/summary.tsv"
done < "$INPUTS/cases.tsv"

python3 - "$RESULTS" << 'PY'
import json, os, sys
folder = sys.argv[1]
print()
print("| case | OLD ms | NEW ms | NEW/OLD | floor ms | NEW/floor | peak RSS OLD/NEW MB | note |")
print("|---|---|---|---|---|---|---|---|")
for line in open(os.path.join(folder, "summary.tsv")):
    name, old_peak, new_peak, note = (line.rstrip("\n").split("\t") + [""])[:4]
    medians = {}
    path = os.path.join(folder, name + ".json")
    if os.path.exists(path):
        for result in json.load(open(path))["results"]:
            medians[result["command"]] = result["median"] * 1000
    old, new, floor = medians.get("old"), medians.get("new"), medians.get("floor")
    cell = lambda v: "%.1f" % v if v is not None else "-"
    ratio = lambda a, b: "%.2f" % (a / b) if a is not None and b else "-"
    peak = lambda kb: "%.1f" % (int(kb) / 1024) if kb.isdigit() else "-"
    print("| %s | %s | %s | %s | %s | %s | %s / %s | %s |" % (
        name, cell(old), cell(new), ratio(new, old), cell(floor), ratio(new, floor),
        peak(old_peak), peak(new_peak), note.strip(" ;")))
PY
