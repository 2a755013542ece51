# Cross build for 64-bit ARM with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
#     -DQUELDA_WINDOW=OFF -DQUELDA_PAGES=OFF
# Libraries for the target come from Debian's arm64 packages installed beside the host's
# (dpkg --add-architecture arm64; e.g. libsndfile1-dev:arm64): headers in /usr/include, the
# libraries and their pkg-config files in /usr/lib/aarch64-linux-gnu. What has no arm64
# package installed (GoogleTest, Google Benchmark) is left out of the build.
# The program runs under qemu-aarch64-static -L /usr/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross compiler's own C library, then the multiarch arm64 packages; programs are the
# host's. Only the target's libraries and headers are found, never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Debian's pkg-config for arm64 reads /usr/lib/aarch64-linux-gnu/pkgconfig only.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# Test programs, if any are built, run under the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)
