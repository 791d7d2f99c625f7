#!/usr/bin/env bash
# The real binary opens its window with its title, and Ctrl+Q ends it cleanly (exit status 0).
# Runs under the display that ctest was started with (scripts/test uses xvfb-run).
set -euo pipefail
bin="${QV_BINARY_DIR:?}/quorvel-station"
title="Quorvel Masaüstü İstasyonu (Linux)"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run under xvfb-run"; exit 1; }

HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  "$bin" &
pid=$!

window=""
for _ in $(seq 150); do
  for candidate in $(xdotool search --name "Quorvel" 2>/dev/null || true); do
    [ "$(xdotool getwindowname "$candidate" 2>/dev/null)" = "$title" ] && window="$candidate"
  done
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "FAIL: no window titled '$title'"; kill "$pid"; exit 1; }
echo "window $window: $(xdotool getwindowname "$window")"
# Give the page time to load and ask for the station's state before quitting.
for _ in $(seq 100); do
  [ -d "$home/.local/share/Quorvel/queue_blobs" ] && break
  sleep 0.1
done
[ -d "$home/.local/share/Quorvel/queue_blobs" ] || { echo "FAIL: the page's first request never arrived"; kill "$pid"; exit 1; }
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key --clearmodifiers ctrl+q

for _ in $(seq 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; exit 1; }
    echo "PASS: the station quit on Ctrl+Q with status 0"
    exit 0
  fi
  sleep 0.1
done
echo "FAIL: still running 10 s after Ctrl+Q"
kill "$pid"
exit 1
