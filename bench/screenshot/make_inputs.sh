#!/usr/bin/env bash
# Renders the benchmark's screenshot inputs: local HTML pages drawn by Debian's chromium at
# 1440x900 with a device scale of 2 (2880x1800 pixels, as on a Retina display), decoded to
# raw RGBA files "<name>.rgba" (2880*1800*4 bytes each). Nothing is fetched from the network.
# Usage: make_inputs.sh [output folder]   (default: ./screenshot-inputs)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-screenshot-inputs}"
mkdir -p "$out"
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
for page in "$here"/pages/*.html; do
  name="$(basename "$page" .html)"
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$profile" \
    --window-size=1440,900 --force-device-scale-factor=2 --screenshot="$out/$name.png" "file://$page" \
    >/dev/null 2>&1
  convert "$out/$name.png" -depth 8 "rgba:$out/$name.rgba"
  size=$(stat -c %s "$out/$name.rgba")
  [ "$size" -eq $((2880 * 1800 * 4)) ] || { echo "$name: unexpected size $size" >&2; exit 1; }
  echo "$out/$name.rgba"
done
