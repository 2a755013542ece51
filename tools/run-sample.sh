#!/usr/bin/env bash
# Builds quelda and its Python module and analyses the bundled sample, samples/vowels.wav:
# the pages in a window when a display is there, and the report in out/vowels.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUELDA_TESTS=OFF -DQUELDA_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null  # the program, the synthesiser, the Python module
mkdir -p out
build/quelda "$@" samples/vowels.wav samples/quelda.cfg out/vowels.txt
echo "quelda: report written to out/vowels.txt" >&2
