#!/usr/bin/env bash
# Renders the benchmark's screenshot inputs: local HTML pages drawn by Debian's chromium at
# 1440x900 with a device scale of 2 (2880x1800 pixels, as on a Retina display), decoded to
# raw RGBA files "<name>.rgba" (2880*1800*4 bytes each). Nothing is fetched from the network:
# the video call's camera tiles are smooth fractal noise made here by ImageMagick (fixed seeds),
# with a blurred head-and-shoulders shape in front, as a webcam picture looks to an encoder.
# Usage: make_inputs.sh [output folder]   (default: ./screenshot-inputs)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-screenshot-inputs}"
mkdir -p "$out"
profile="$(mktemp -d)"
work="$(mktemp -d)"
trap 'rm -rf "$profile" "$work"' EXIT
cp "$here"/pages/*.html "$work"/
for i in 1 2 3 4; do
  convert -seed $((i * 7)) -size 1400x800 plasma:fractal -blur 0x4 -modulate 100,60 \
    -fill "rgb($((40 + 30 * i)),$((50 + 10 * i)),60)" -draw "ellipse 700,820 330,260 0,360" \
    -fill "rgb($((170 + 10 * i)),$((130 + 5 * i)),110)" -draw "ellipse 700,400 150,190 0,360" \
    -blur 0x1.5 -depth 8 "PNG24:$work/camera$i.png"
done
for page in "$work"/*.html; do
  name="$(basename "$page" .html)"
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$profile" \
    --window-size=1440,900 --force-device-scale-factor=2 --screenshot="$out/$name.png" "file://$page" \
    >/dev/null 2>&1
  convert "$out/$name.png" -depth 8 "rgba:$out/$name.rgba"
  size=$(stat -c %s "$out/$name.rgba")
  [ "$size" -eq $((2880 * 1800 * 4)) ] || { echo "$name: unexpected size $size" >&2; exit 1; }
  echo "$out/$name.rgba"
done
