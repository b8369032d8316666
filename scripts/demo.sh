#!/usr/bin/env bash
# From a fresh clone: installs the Debian packages the build needs (when
# missing), builds the effect and kevra, and renders the built-in test card
# with a leaning default to kevra-demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target kevra
build/bin/kevra demo -o kevra-demo.png
echo "wrote $(pwd)/kevra-demo.png"
