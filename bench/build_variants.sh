#!/usr/bin/env bash
# Builds the engine driver once per patch in bench/variants/ (other ways of making an install durable),
# each from its own patched copy of this tree, and prints LABEL=PATH lines for download_bench.py --variant.
# usage: bench/build_variants.sh OUT_DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)

for patch in "$repo"/bench/variants/*.patch; do
  label=$(basename "$patch" .patch)
  src="$out/$label/src"
  rm -rf "$src"
  mkdir -p "$src"
  # Modification times are kept, so a second call recompiles only the patched files.
  tar -C "$repo" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$src" -xf -
  patch -s -d "$src" -p1 <"$patch"
  cmake -S "$src" -B "$out/$label/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_TESTS=OFF \
    -DPELKO_BUILD_BENCH=OFF -DPELKO_WERROR=OFF >/dev/null
  cmake --build "$out/$label/build" -j "$(nproc)" --target pelko-engine >/dev/null
  echo "$label=$out/$label/build/tools/pelko-engine/pelko-engine"
done
