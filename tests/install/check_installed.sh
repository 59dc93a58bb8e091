#!/usr/bin/env bash
# Runs what a user runs first from an installed tree, away from the build tree: the RUNPATH of
# every installed program and library, `--version`, `kst register` without a module, `kst list`, a 1 s
# recording verified afterwards, the Python package and the GStreamer plugin loaded from the
# tree, and a client compiled against the SDK with pkg-config and with find_package.
#   check_installed.sh PREFIX WORK
#   PREFIX  the installed tree (bin/, lib/...); WORK an empty scratch folder
#   KST_INSTALL_BINDIR, KST_INSTALL_PRIVATE_LIBDIR, KST_INSTALL_LIBDIR, KST_PROGRAM_RUNPATH:
#   the layout the build installs (from CMake); KST_BUILD_DIR the build tree, which no path of
#   the installed files may name; CXX the compiler for the client.
set -euo pipefail
PREFIX="$1"
WORK="$2"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BIN="$PREFIX/$KST_INSTALL_BINDIR"
PRIVATE="$PREFIX/$KST_INSTALL_PRIVATE_LIBDIR"
KST="$BIN/kst"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The installed tree alone: a private store, no library path, no build folder on the way.
unset LD_LIBRARY_PATH
export KST_REGISTRY_DIR="$WORK/store"
mkdir -p "$KST_REGISTRY_DIR"

for file in "$KST" "$BIN/kst-reg" "$PRIVATE/libplatform_runtime.so" "$PRIVATE/kstcomponents.so" \
  "$PRIVATE/kstmultiplechsynth.so" "$PREFIX/include/kairon/kstdaq.h" "$PREFIX/include/platform/com.h" \
  "$PREFIX/$KST_INSTALL_LIBDIR/pkgconfig/kairon-kst.pc" \
  "$PREFIX/$KST_INSTALL_LIBDIR/cmake/KaironKst/KaironKstConfig.cmake" "$PREFIX/share/man/man1/kst.1" \
  "$PREFIX/share/man/man1/kst-reg.1" "$PREFIX/share/bash-completion/completions/kst"; do
  [ -f "$file" ] || fail "$file is not installed"
done

bash -n "$PREFIX/share/bash-completion/completions/kst" || fail "the bash completion is no bash script"

runpath() { readelf -d "$1" | sed -n -E 's/.*\((RUNPATH|RPATH)\).*\[(.*)\]/\1 \2/p'; }
[ "$(runpath "$KST")" = "RUNPATH $KST_PROGRAM_RUNPATH" ] || fail "kst: $(runpath "$KST"), not RUNPATH $KST_PROGRAM_RUNPATH"
[ "$(runpath "$BIN/kst-reg")" = "RUNPATH $KST_PROGRAM_RUNPATH" ] || fail "kst-reg: $(runpath "$BIN/kst-reg")"
for library in "$PRIVATE"/*.so; do
  [ "$(runpath "$library")" = 'RUNPATH $ORIGIN' ] || fail "$library: $(runpath "$library"), not RUNPATH \$ORIGIN"
done
if grep -rlF "$KST_BUILD_DIR" "$PREFIX/$KST_INSTALL_LIBDIR/pkgconfig" "$PREFIX/$KST_INSTALL_LIBDIR/cmake"; then
  fail "the SDK files above name the build tree"
fi

for program in kst kst-reg; do
  version="$("$BIN/$program" --version)" || fail "$program --version: exit $?"
  grep -qE "^$program [0-9]+(\.[0-9]+)*( \(commit [0-9a-f]+(-dirty)?\))?\$" <<<"$version" ||
    fail "$program --version printed: $version"
done

out="$("$KST" register)" || fail "kst register: exit $?"
expected="kst register: $PRIVATE/kstcomponents.so: DllRegisterServer returned 0x00000000: The operation succeeded.
kst register: $PRIVATE/kstmultiplechsynth.so: DllRegisterServer returned 0x00000000: The operation succeeded."
[ "$out" = "$expected" ] || fail "kst register printed:
$out"

list="$("$KST" list)" || fail "kst list: exit $?"
grep -qF "Kairon Multiple Channel Synthesizer" <<<"$list" || fail "kst list does not show the synthesizer: $list"
grep -qF "$PRIVATE/kstmultiplechsynth.so" <<<"$list" || fail "kst list does not name the installed module: $list"

"$KST" acquire --duration 1 --channels 1-2 -q -o "$WORK/run.h5" || fail "kst acquire: exit $?"

# The GStreamer plugin from its installed folder: listed, and delivering through the installed
# runtime and modules.
GSTDIR="$PREFIX/$KST_INSTALL_GSTDIR"
[ -f "$GSTDIR/libgstkst.so" ] || fail "$GSTDIR/libgstkst.so is not installed"
[ "$(runpath "$GSTDIR/libgstkst.so")" = "RUNPATH $KST_GST_PLUGIN_RUNPATH" ] ||
  fail "libgstkst.so: $(runpath "$GSTDIR/libgstkst.so"), not RUNPATH $KST_GST_PLUGIN_RUNPATH"
export GST_PLUGIN_PATH="$GSTDIR" GST_REGISTRY="$WORK/gst-registry.bin"
gst-inspect-1.0 kstsrc >"$WORK/inspect.txt" 2>&1 || fail "gst-inspect-1.0 kstsrc: $(cat "$WORK/inspect.txt")"
grep -qF "$GSTDIR/libgstkst.so" "$WORK/inspect.txt" || fail "gst-inspect-1.0 kstsrc names another plugin file"
gst-launch-1.0 -q kstsrc channels=1 num-buffers=2 media-sample-length=0.01 ! fakesink >"$WORK/launch.txt" 2>&1 ||
  fail "gst-launch-1.0 kstsrc: $(cat "$WORK/launch.txt")"
"$KST" verify "$WORK/run.h5" --duration 1 >"$WORK/verify.txt" || fail "kst verify: exit $? ($(cat "$WORK/verify.txt"))"

# The Python package, where the build has it: it loads its libraries from the installed tree.
# (The GStreamer plugin's RUNPATH, listing and a pipeline from its installed folder are checked
# above.)
python_init="$(find "$PREFIX" -path '*/dist-packages/kst/__init__.py' | head -n 1)"
relative_runpath() {
  case "$(runpath "$1")" in "RUNPATH \$ORIGIN/"*) ;; *) fail "$1: $(runpath "$1"), not a RUNPATH from \$ORIGIN" ;; esac
}
if [ -n "$python_init" ] && [ -x /usr/bin/python3 ]; then
  site="$(dirname "$(dirname "$python_init")")"
  for extension in "$(dirname "$python_init")"/*.so; do relative_runpath "$extension"; done
  loaded="$(PYTHONPATH="$site" /usr/bin/python3 -c 'import kst; print(kst.__file__)' 2>&1)" ||
    fail "import kst from $site: $loaded"
  [ "$loaded" = "$python_init" ] || fail "import kst loaded $loaded, not $python_init"
fi

# The SDK: the same client built with pkg-config and with find_package, each run against the
# installed modules.
pc_flags="$(PKG_CONFIG_PATH="$PREFIX/$KST_INSTALL_LIBDIR/pkgconfig" pkg-config --cflags --libs kairon-kst)" ||
  fail "pkg-config kairon-kst"
# shellcheck disable=SC2086 # the flags are words
"${CXX:-c++}" -std=c++20 -o "$WORK/client-pc" "$HERE/client/client.cpp" $pc_flags || fail "the pkg-config client does not build"
[ "$("$WORK/client-pc")" = "rate 12800" ] || fail "the pkg-config client: $("$WORK/client-pc" 2>&1)"

cmake -S "$HERE/client" -B "$WORK/client-build" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_CXX_COMPILER="${CXX:-c++}" \
  >"$WORK/client-cmake.log" 2>&1 || fail "find_package(KaironKst): $(cat "$WORK/client-cmake.log")"
cmake --build "$WORK/client-build" >>"$WORK/client-cmake.log" 2>&1 || fail "the CMake client: $(cat "$WORK/client-cmake.log")"
[ "$("$WORK/client-build/kst_sdk_client")" = "rate 12800" ] || fail "the CMake client: $("$WORK/client-build/kst_sdk_client" 2>&1)"

"$KST" unregister -q || fail "kst unregister: exit $?"
"$KST" list | grep -qF "Kairon Multiple Channel Synthesizer" && fail "kst unregister left the synthesizer registered"
echo "installed tree $PREFIX: ok"
