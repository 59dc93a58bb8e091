#!/usr/bin/env bash
# Builds the Debian package of the built tree, checks its dependencies, extracts it into a
# temporary root (dpkg -x) and runs the installed programs and the SDK from there.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/kst-deb.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$KST_BUILD_DIR/CPackConfig.cmake" -G DEB -B "$WORK/package" >"$WORK/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$WORK/cpack.log")"
packages=("$WORK"/package/*.deb)
[ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack made ${#packages[@]} packages: ${packages[*]}"
deb="${packages[0]}"

[ "$(dpkg-deb -f "$deb" Package)" = "kairon-kst" ] || fail "package name $(dpkg-deb -f "$deb" Package)"
depends="$(dpkg-deb -f "$deb" Depends)"
# The libraries the programs link, found by dpkg-shlibdeps.
for library in libc6 libstdc++6 libhdf5 libsndfile1 libcairo2 libfftw3 libncursesw6; do
  [[ ", $depends" == *", $library"* ]] || fail "Depends lacks $library: $depends"
done

dpkg -x "$deb" "$WORK/root"
# The plugin lies where the system's GStreamer scans for plugins once the package is installed.
pluginsdir="$(pkg-config --variable=pluginsdir gstreamer-1.0)"
[ -f "$WORK/root$pluginsdir/libgstkst.so" ] ||
  fail "the package does not put libgstkst.so into GStreamer's plugin folder $pluginsdir"
mkdir "$WORK/scratch"
bash "$HERE/check_installed.sh" "$WORK/root$KST_PACKAGE_PREFIX" "$WORK/scratch"
