#!/usr/bin/env bash
# The program linked against the shared libraries and linked statically (pugixml, RE2, libdeflate
# and the C++ runtime): start-up (--version) and a one-page invoice fill (15 item rows, 5 list
# items, 2 pictures, header and footer placeholders), timed with hyperfine, with each one's peak
# resident size. Builds both in build-bench-link/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-bench-link
for kind in dynamic static; do
  flag=OFF; [ "$kind" = static ] && flag=ON
  cmake -S . -B "$out/$kind" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF \
    -DMORVANE_STATIC=$flag > /dev/null
  ninja -C "$out/$kind" morvane > /dev/null
done
ldd "$out/static/morvane"

# The example letter's data with 15 item rows and 5 list items; pictures by absolute path.
python3 - "$PWD/examples" > "$out/invoice.json" <<'PY'
import json, sys
examples = sys.argv[1]
data = json.load(open(examples + "/letter.json"))
template = data["template"]
for value in template["replace_images"][0]["values"]:
    value["path"] = examples + "/" + value["path"]
items = [f"Item {n}" for n in range(1, 16)]
template["replace_tables"][0]["values"] = [[items, [n % 4 + 1 for n in range(15)],
                                            [f"£{n * 7}.50" for n in range(1, 16)]]]
template["replace_lists"][0]["values"] = [[f"Included part {n}" for n in range(1, 6)]]
json.dump(data, sys.stdout)
PY

for kind in dynamic static; do
  /usr/bin/time -f "$kind: peak RSS %M KB (fill)" "$out/$kind/morvane" -t examples/letter.docx \
    -d "$out/invoice.json" -o "$out/$kind.docx"
done
hyperfine -N --warmup 50 --runs 1000 \
  -n dynamic "$out/dynamic/morvane --version" -n static "$out/static/morvane --version"
hyperfine -N --warmup 20 --runs 300 \
  -n dynamic "$out/dynamic/morvane -t examples/letter.docx -d $out/invoice.json -o $out/dynamic.docx" \
  -n static "$out/static/morvane -t examples/letter.docx -d $out/invoice.json -o $out/static.docx"
