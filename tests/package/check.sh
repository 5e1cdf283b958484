#!/usr/bin/env bash
# Builds the Debian packages from the build folder, checks them with lintian
# (no errors), installs them with apt-get, runs `quadpano --version`,
# `quadpano demo` in an empty folder, a usage error in English and in
# Chinese, a small widget host built through pkg-config and the installed
# example host built with find_package and with pkg-config alone, checks the
# manual pages, completion, desktop entry and icons, and removes the packages.
#   check.sh BUILD_DIR CONSUMER.cpp
# Exit 77 (skipped) unless root, or when a quadpano package is already installed.
set -euo pipefail
build="$(cd "$1" && pwd)"
consumer="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: installs a system package, so it runs as root only; skipped"
  exit 77
fi
packages=(libquadpano0 libquadpano-dev quadpano quadpano-gui)
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    echo "package test: $p is already installed; left alone, skipped"
    exit 77
  fi
done

work="$(mktemp -d)"
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >/dev/null || true
  fi
  rm -rf -- "$work"
}
trap cleanup EXIT

echo "== cpack -G DEB"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null)
debs=()
for p in "${packages[@]}"; do
  deb=("$work"/pkg/${p}_*.deb)
  [ -f "${deb[0]}" ] || { echo "no package $p written" >&2; exit 1; }
  debs+=("${deb[0]}")
  echo "$(basename "${deb[0]}") $(stat -c %s "${deb[0]}") bytes"
done
dpkg-deb -f "$work"/pkg/libquadpano0_*.deb Depends | grep -q libqt5widgets5 || { echo "Depends lacks the Qt libraries" >&2; exit 1; }
dpkg-deb -f "$work"/pkg/quadpano_*.deb Depends | grep -q "libquadpano0 (= " || { echo "quadpano does not depend on libquadpano0" >&2; exit 1; }

if command -v lintian >/dev/null; then
  echo "== lintian"
  lintian "${debs[@]}" >"$work/lintian.txt" 2>&1 || true
  cat "$work/lintian.txt"
  ! grep -q "^E: " "$work/lintian.txt" || { echo "lintian reports errors" >&2; exit 1; }
fi

echo "== apt-get install ${packages[*]}"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; exit 1; }

# From here on everything comes from the installed package, as a new user
# without a session runtime folder meets it.
export PATH=/usr/bin:/bin
unset XDG_RUNTIME_DIR QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY LD_LIBRARY_PATH
export XDG_CACHE_HOME="$work/cache"
[ "$(command -v quadpano)" = /usr/bin/quadpano ] || { echo "quadpano is not /usr/bin/quadpano" >&2; exit 1; }

echo "== quadpano --version"
version="$(quadpano --version 2>"$work/version.err")"
echo "$version"
[ "$version" = "quadpano $(dpkg-query -W -f='${Version}' quadpano)" ] || { echo "unexpected version" >&2; exit 1; }
[ ! -s "$work/version.err" ] || { echo "stderr not empty:" >&2; cat "$work/version.err" >&2; exit 1; }
quadpano-gui --version

echo "== quadpano demo (in an empty folder)"
mkdir "$work/empty"
(cd "$work/empty" && quadpano demo --quiet 2>"$work/demo.err")
[ -s "$work/empty/pano.jpg" ] || { echo "no pano.jpg" >&2; exit 1; }
[ ! -s "$work/demo.err" ] || { echo "demo wrote to stderr (Qt warnings?):" >&2; cat "$work/demo.err" >&2; exit 1; }
ls -l "$work/empty/pano.jpg"

echo "== the language of the locale (translations embedded in the programs)"
said="$(LC_ALL= LC_MESSAGES= LANGUAGE= LANG=C.UTF-8 quadpano stitch 2>&1 || true)"
echo "$said"
[ "$said" = "quadpano stitch: --calib FILE is required (see 'quadpano stitch --help')" ] ||
  { echo "unexpected English usage error" >&2; exit 1; }
said="$(LC_ALL= LC_MESSAGES= LANGUAGE= LANG=zh_CN.UTF-8 quadpano stitch 2>&1 || true)"
echo "$said"
[ "$said" = "quadpano stitch: 必须给出 --calib FILE（参见 'quadpano stitch --help'）" ] ||
  { echo "unexpected Chinese usage error" >&2; exit 1; }

echo "== a widget host built through pkg-config"
pkg-config --modversion quadpano
g++ -std=c++17 -fPIC -o "$work/consumer" "$consumer" $(pkg-config --cflags --libs quadpano)
loaded="$(ldd "$work/consumer" | awk '$1 == "libquadpano.so.0" { print $3 }')"
[ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$(dpkg -L libquadpano0 | grep '/libquadpano.so.0$')")" ] ||
  { echo "consumer does not use the installed library ($loaded)" >&2; exit 1; }
(cd "$work" && QT_QPA_PLATFORM=offscreen "$work/consumer" "$work/empty/quadpano-sample/rig.pts")

echo "== the example host, with find_package and with pkg-config alone"
examples=/usr/share/doc/libquadpano-dev/examples
cmake -S "$examples" -B "$work/example" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/example" >/dev/null
pic=""
# Qt's rule while the stitcher's header includes Qt: position-independent code.
if pkg-config --print-requires quadpano-core | grep -q Qt5Core; then pic="-fPIC"; fi
g++ -std=c++17 -O2 $pic -o "$work/stitch_four" "$examples/stitch_four.cpp" $(pkg-config --cflags --libs quadpano-core)
sample="$work/empty/quadpano-sample"
"$work/example/stitch_four" "$sample/rig.pts" "$sample"/lens{0,1,2,3}.jpg "$work/example.jpg"
"$work/stitch_four" "$sample/rig.pts" "$sample"/lens{0,1,2,3}.jpg "$work/example-pc.jpg" >/dev/null
cmp "$work/example.jpg" "$work/example-pc.jpg"

echo "== manual pages, completion, desktop entry, icon"
for f in /usr/share/man/man1/quadpano.1.gz /usr/share/man/man1/quadpano-gui.1.gz \
         /usr/share/bash-completion/completions/quadpano /usr/share/applications/quadpano-gui.desktop \
         /usr/share/icons/hicolor/scalable/apps/quadpano-gui.svg \
         /usr/share/icons/hicolor/256x256/apps/quadpano-gui.png; do
  [ -s "$f" ] || { echo "missing $f" >&2; exit 1; }
done
zcat /usr/share/man/man1/quadpano.1.gz | grep -q "calib import" || { echo "manual page lacks calib import" >&2; exit 1; }
completed="$(bash -c 'shopt -s extglob; source /usr/share/bash-completion/completions/quadpano
  COMP_WORDS=(quadpano calib im); COMP_CWORD=2; _quadpano; echo "${COMPREPLY[*]}"')"
[ "$completed" = import ] || { echo "completion of 'calib im' gave '$completed'" >&2; exit 1; }
grep -q "^Exec=quadpano-gui %f" /usr/share/applications/quadpano-gui.desktop
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/quadpano-gui.desktop
fi

echo "== apt-get purge ${packages[*]}"
libdir="$(dirname "$(dpkg -L libquadpano0 | grep '/libquadpano.so.0$')")"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >/dev/null
installed=0
[ ! -e /usr/bin/quadpano ] && [ ! -e "$libdir/libquadpano.so.0" ] && [ ! -e /usr/include/quadpano ] ||
  { echo "files left after removal" >&2; exit 1; }
echo "packages install, run and remove cleanly"
