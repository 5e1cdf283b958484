#!/usr/bin/env bash
# A core host's stdout and stderr stay empty, and its working folder (and
# home) gain nothing but the panorama, on refusals and on a good stitch.
#   quiet_check.sh QUIET_HOST QUADPANO
set -euo pipefail
host="$1"
quadpano="$2"
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=offscreen \
  "$quadpano" simulate --out "$work/rig" --size 1536x1152 --offset 0 >/dev/null
rig="$work/rig"
photos=("$rig/lens0.jpg" "$rig/lens1.jpg" "$rig/lens2.jpg" "$rig/lens3.jpg")
printf 'not a photo' >"$work/bad.jpg"

# Runs the host in an empty folder with an empty home; checks its exit code,
# that it said nothing, and what the folder holds afterwards.
check() { # NAME EXPECTED_EXIT EXPECTED_LISTING ARGS...
  local name="$1" want="$2" listing="$3"
  shift 3
  local dir="$work/$name"
  mkdir -p "$dir/cwd" "$dir/home"
  local rc=0
  (cd "$dir/cwd" && env -u XDG_STATE_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME HOME="$dir/home" \
     "$host" "$@" >"$dir/out" 2>"$dir/err") || rc=$?
  [ "$rc" -eq "$want" ] || { echo "$name: exit $rc, expected $want" >&2; exit 1; }
  [ ! -s "$dir/out" ] || { echo "$name: wrote to stdout:" >&2; cat "$dir/out" >&2; exit 1; }
  [ ! -s "$dir/err" ] || { echo "$name: wrote to stderr:" >&2; cat "$dir/err" >&2; exit 1; }
  local got
  got="$(cd "$dir/cwd" && find . -mindepth 1 | sort | tr '\n' ' ')"
  [ "$got" = "$listing" ] || { echo "$name: the working folder holds '$got', expected '$listing'" >&2; exit 1; }
  got="$(cd "$dir/home" && find . -mindepth 1 | sort | tr '\n' ' ')"
  [ -z "$got" ] || { echo "$name: the home folder gained '$got'" >&2; exit 1; }
  echo "$name: exit $rc, silent, working folder '$listing'"
}

check undecodable 1 "" "$rig/rig.pts" "$work/bad.jpg" "${photos[1]}" "${photos[2]}" "${photos[3]}" pano.jpg
check unwritable 1 "" "$rig/rig.pts" "${photos[@]}" "$work/no/such/folder/pano.jpg"
check stitched 0 "./pano.jpg " "$rig/rig.pts" "${photos[@]}" pano.jpg
