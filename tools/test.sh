#!/usr/bin/env bash
# Builds quelda three ways and runs every test: an optimised build with warnings as errors,
# a build with AddressSanitizer and UndefinedBehaviorSanitizer, and an unoptimised build for
# this machine's processor, whose report of the sample must match the others bit for bit.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)
unset DISPLAY WAYLAND_DISPLAY || true   # the window test starts its own X server

step() { printf '\n== %s\n' "$*"; }

step "format"
if command -v clang-format >/dev/null; then
  git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror
fi

step "optimised build (-O2), warnings as errors"
cmake -S . -B build/ci-release -DCMAKE_BUILD_TYPE=Release -DQUELDA_WERROR=ON >/dev/null
cmake --build build/ci-release -j"$jobs"
(cd build/ci-release && ctest --output-on-failure -j"$jobs" --timeout 300)

step "sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B build/ci-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELDA_WERROR=ON \
  -DQUELDA_SANITIZE=ON -DQUELDA_BENCH=OFF >/dev/null
cmake --build build/ci-sanitize -j"$jobs"
(cd build/ci-sanitize && ctest --output-on-failure -j"$jobs" --timeout 600)

step "unoptimised build for this processor (-O0 -march=native)"
cmake -S . -B build/ci-native -DCMAKE_BUILD_TYPE=Debug -DQUELDA_WERROR=ON -DQUELDA_NATIVE=ON \
  -DQUELDA_TESTS=OFF -DQUELDA_BENCH=OFF >/dev/null
cmake --build build/ci-native -j"$jobs" --target quelda

step "the same report from every build"
out=build/ci-reports
mkdir -p "$out"
for b in ci-release ci-sanitize ci-native; do
  # The report names its result file: the same name for every build.
  build/$b/quelda --no-display samples/vowels.raw samples/quelda.cfg "$out/report.txt" </dev/null
  mv "$out/report.txt" "$out/$b.txt"
done
cmp "$out/ci-release.txt" "$out/ci-native.txt"
cmp "$out/ci-release.txt" "$out/ci-sanitize.txt"
echo "reports identical: $(wc -l <"$out/ci-release.txt") lines"
