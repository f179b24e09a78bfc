#!/bin/sh
# Cross-builds the Qt-free layers (coding, vocoders and their plain tests) for
# 32-bit ARM (armhf) and runs the golden-vector tests under qemu-arm, to show
# that the fixed-point code gives the same numbers there as on the host.
#   tools/cross-armhf.sh [BUILD_DIR]      (default: build-armhf in the source tree)
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$src/build-armhf"}
sysroot=/usr/arm-linux-gnueabihf

cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/armhf-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANTIS_QT=OFF -DCORVANTIS_BENCH=OFF -DCORVANTIS_SANITIZE=OFF
cmake --build "$build" -j"$(nproc)"

found=0
failed=0
for t in $(find "$build/tests" -type f -name '*_golden' -perm -u+x | sort); do
    found=$((found + 1))
    echo "== $(basename "$t") (qemu-arm)"
    if ! qemu-arm -L "$sysroot" "$t"; then
        failed=$((failed + 1))
    fi
done
if [ "$found" -eq 0 ]; then
    echo "no golden tests found in $build" >&2
    exit 1
fi
echo "armhf golden tests: $found run, $failed failed"
[ "$failed" -eq 0 ]
