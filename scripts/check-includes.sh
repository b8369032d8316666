#!/usr/bin/env bash
# Fails when a file includes one of our headers against the direction the
# layers run in (docs/architecture.md): each folder of the effect, the
# simulated host, the frei0r filter and kevra may include only the folders
# named for it below. Includes are rooted ("png/Png.h"); a bare name is
# allowed only where the folder keeps private headers beside its sources. A
# rule names a folder ("media/oiio") or a single header ("simhost/Limits.h").
#   scripts/check-includes.sh [ROOT]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

failures=0

# check FOLDER RECURSE LOCAL ALLOWED...: every #include "..." in FOLDER's
# files (and its subfolders' when RECURSE is yes) names a header in one of
# ALLOWED (a folder such as "media/oiio", or a generated header's name), or,
# when LOCAL is yes, a file of the including file's own folder.
check() {
  local folder=$1 recurse=$2 local_ok=$3
  shift 3
  local allowed=" $* "
  local depth=(-maxdepth 1)
  [ "$recurse" = yes ] && depth=()
  [ -d "$folder" ] || { echo "check-includes: no folder $folder" >&2; failures=$((failures + 1)); return; }
  while IFS= read -r -d '' file; do
    local dir
    dir=$(dirname "$file")
    while IFS= read -r line; do
      local number=${line%%:*}
      local header=${line#*:}
      header=${header#*\"}
      header=${header%%\"*}
      if [[ $header == */* ]]; then
        [[ $allowed == *" ${header%/*} "* || $allowed == *" $header "* ]] && continue
      else
        [[ $allowed == *" $header "* ]] && continue
        [ "$local_ok" = yes ] && [ -f "$dir/$header" ] && continue
      fi
      echo "$file:$number: includes \"$header\", against the direction of $folder/ (it may include: $*)" >&2
      failures=$((failures + 1))
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(find "$folder" "${depth[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
}

# The effect: core at the bottom, then host, params, render, entry.
check src/core no no core
check src/host no no host
check src/params no no params host core
check src/render no no render params host core
check src/entry no no entry render params host core KevraVersion.h
# The simulated host: the host's interface and itself, never the effect's insides.
check simhost yes yes simhost host
# The frei0r filter drives the module through the simulated host.
check frei0r yes yes simhost host KevraVersion.h
# kevra: cli -> run -> frames -> png, media -> pixels -> base; settings
# beside frames; the two media modules above media/ only, with the host's
# limits and its header-only page advice (they do not link the simulated host).
check kevra/base no no base
check kevra/pixels no no pixels base simhost
check kevra/png no no png pixels base simhost
check kevra/media no no media pixels base simhost
check kevra/media/oiio no no media/oiio media pixels base simhost/Limits.h
check kevra/media/ffmpeg no no media/ffmpeg media pixels base simhost/Limits.h simhost/HugePages.h
check kevra/settings no no settings base simhost host
check kevra/frames no no frames png media pixels base simhost
check kevra/run no no run frames settings png media pixels base simhost host
check kevra/cli no no cli run frames settings png media pixels base simhost host KevraVersion.h

# Every kevra folder is named above.
while IFS= read -r dir; do
  case " base pixels png media media/oiio media/ffmpeg settings frames run cli " in
    *" ${dir#kevra/} "*) ;;
    *) echo "check-includes: kevra folder $dir has no rule here" >&2; failures=$((failures + 1)) ;;
  esac
done < <(find kevra -mindepth 1 -type d)

if [ "$failures" -gt 0 ]; then
  echo "check-includes: $failures include(s) against the direction" >&2
  exit 1
fi
echo "check-includes: every include runs with the direction"
