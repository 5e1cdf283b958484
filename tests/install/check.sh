#!/usr/bin/env bash
# Installs the built libraries into a private prefix and builds hosts against
# it: a widget host through find_package(quadpano COMPONENTS widget), and the
# installed example host through find_package(quadpano COMPONENTS core) and
# through pkg-config alone. Both examples stitch a small sample rig, to the
# same bytes.
#   check.sh BUILD_DIR CONSUMER_DIR QUADPANO
set -euo pipefail
build="$1"
source="$2"
quadpano="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
core="$(find "$prefix" -name libquadpano-core.so.0)"
libdir="$(dirname "$core")"
empty="$(find "$prefix" -type d -empty)"
[ -z "$empty" ] || { echo "empty folders installed: $empty" >&2; exit 1; }
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export PKG_CONFIG_PATH="$libdir/pkgconfig"

echo "== a widget host through find_package"
cmake -S "$source" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
(cd "$work" && QT_QPA_PLATFORM=offscreen "$work/consumer/consumer")

examples="$prefix/share/doc/libquadpano-dev/examples"
echo "== the example through find_package(quadpano COMPONENTS core)"
cmake -S "$examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/example" >/dev/null

echo "== the example through pkg-config quadpano-core alone"
pkg-config --modversion quadpano-core
pkg-config --cflags --libs quadpano-core | grep -q -- -fPIC && { echo "-fPIC in the pkg-config flags" >&2; exit 1; }
# While the stitcher's header still includes Qt, Qt's own rule applies:
# its users build position-independent code.
pic=""
if pkg-config --print-requires quadpano-core | grep -q Qt5Core; then pic="-fPIC"; fi
g++ -std=c++17 -O2 $pic -o "$work/stitch_four" "$examples/stitch_four.cpp" $(pkg-config --cflags --libs quadpano-core)

echo "== both stitch the sample rig"
XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=offscreen \
  "$quadpano" simulate --out "$work/rig" --size 1536x1152 >/dev/null
rig=("$work/rig/rig.pts" "$work/rig/lens0.jpg" "$work/rig/lens1.jpg" "$work/rig/lens2.jpg" "$work/rig/lens3.jpg")
"$work/example/stitch_four" "${rig[@]}" "$work/pano-cmake.jpg"
"$work/stitch_four" "${rig[@]}" "$work/pano-pkgconfig.jpg" >/dev/null
cmp "$work/pano-cmake.jpg" "$work/pano-pkgconfig.jpg"
echo "installed libraries build and run a widget host and the example both ways"
