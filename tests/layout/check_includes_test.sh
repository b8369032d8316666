#!/usr/bin/env bash
# scripts/check-includes.sh on a copy of the tree with an include against the
# direction in each kind of place it guards (a kevra folder reaching up, the
# simulated host reaching into the effect, a bare name where includes are
# rooted): it must fail and name each of them, and pass on the clean copy.
#   tests/layout/check_includes_test.sh ROOT
set -euo pipefail
root=$(realpath "$1")
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/scripts"
cp "$root/scripts/check-includes.sh" "$copy/scripts/"
cp -r "$root/src" "$root/simhost" "$root/frei0r" "$root/kevra" "$copy/"

bash "$copy/scripts/check-includes.sh" "$copy" >/dev/null

echo '#include "run/Renderer.h"' >>"$copy/kevra/png/PngFilters.cpp"
echo '#include "params/ParamTable.h"' >>"$copy/simhost/src/Sampler.cpp"
echo '#include "AtomicFile.h"' >>"$copy/kevra/base/AtomicFile.cpp"
echo '#include "render/Render.h"' >>"$copy/src/params/Controls.cpp"
if report=$(bash "$copy/scripts/check-includes.sh" "$copy" 2>&1); then
  echo "check-includes passed a tree with includes against the direction" >&2
  exit 1
fi
for expected in 'kevra/png/PngFilters.cpp:.*"run/Renderer.h"' 'simhost/src/Sampler.cpp:.*"params/ParamTable.h"' \
                'kevra/base/AtomicFile.cpp:.*"AtomicFile.h"' 'src/params/Controls.cpp:.*"render/Render.h"' '4 include'; do
  if ! grep -q "$expected" <<<"$report"; then
    echo "check-includes did not report $expected; it said:" >&2
    echo "$report" >&2
    exit 1
  fi
done
echo "check-includes caught every include against the direction"
