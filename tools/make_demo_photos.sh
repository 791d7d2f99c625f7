#!/usr/bin/env bash
# Renders the three demo photos of web/demo/ with ImageMagick (Debian package "imagemagick"):
# photo-like scenes (soft light, depth, film grain), each a JPEG of a few hundred kilobytes at most.
# Deterministic: the random parts use fixed seeds. Run from anywhere; writes into web/demo/.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/web/demo"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
W=1200
H=800

# 1: sunset over hills by a lake.
convert -size ${W}x$((H * 6 / 10)) gradient:'#2b1d4a'-'#f39a4c' "$tmp/sky.png"
convert -size ${W}x${H} xc:none \
  -fill '#ffd9a0' -draw "circle 760,420 760,355" -blur 0x18 "$tmp/sun.png"
convert -size ${W}x$((H * 4 / 10)) gradient:'#a85a3a'-'#1a1424' "$tmp/lake.png"
convert "$tmp/sky.png" "$tmp/lake.png" -append "$tmp/sun.png" -composite \
  -fill '#3a2a3f' -draw "polygon 0,430 140,360 300,400 470,330 620,410 800,350 980,400 1200,340 1200,480 0,480" \
  -fill '#221a2c' -draw "polygon 0,470 200,420 380,460 560,410 760,470 960,430 1200,470 1200,500 0,500" \
  -seed 11 -attenuate 0.6 +noise Gaussian -blur 0x0.8 -quality 80 "$out/demo_sample_1.jpg"

# 2: evening reception lights (bokeh) over a dark room.
convert -size ${W}x${H} radial-gradient:'#4a3026'-'#0d0a10' "$tmp/room.png"
args=()
RANDOM=7
for _ in $(seq 1 70); do
  x=$((RANDOM % W)); y=$((RANDOM % H)); r=$((18 + RANDOM % 46))
  colour=$(printf '#%02x%02x%02x' $((200 + RANDOM % 56)) $((140 + RANDOM % 100)) $((60 + RANDOM % 90)))
  args+=(-fill "$colour" -draw "circle $x,$y $((x + r)),$y")
done
convert -size ${W}x${H} xc:none "${args[@]}" -channel A -evaluate multiply 0.55 +channel -blur 0x6 "$tmp/bokeh.png"
convert "$tmp/room.png" "$tmp/bokeh.png" -composite \
  -seed 23 -attenuate 0.7 +noise Gaussian -blur 0x0.7 -quality 80 "$out/demo_sample_2.jpg"

# 3: a beach at noon: sky with clouds, sea, sand.
convert -size ${W}x$((H / 2)) gradient:'#5d9ad6'-'#cfe6f5' "$tmp/sky.png"
convert -size ${W}x$((H / 2)) -seed 5 plasma:fractal -colorspace gray -blur 0x14 \
  +level-colors '#8fb8e0','#ffffff' "$tmp/clouds.png"
convert "$tmp/sky.png" "$tmp/clouds.png" -compose blend -define compose:args=35 -composite "$tmp/sky2.png"
convert -size ${W}x$((H / 5)) gradient:'#1f6f8f'-'#3fa2b5' "$tmp/sea.png"
convert -size ${W}x$((H * 3 / 10)) -seed 9 plasma:fractal -colorspace gray -blur 0x2 \
  +level-colors '#b8935e','#ecd9b0' "$tmp/sand.png"
convert "$tmp/sky2.png" "$tmp/sea.png" "$tmp/sand.png" -append \
  -fill '#f4f1ea' -draw "polygon 0,560 300,548 600,562 900,550 1200,560 1200,572 0,572" \
  -seed 31 -attenuate 0.5 +noise Gaussian -blur 0x0.6 -quality 80 "$out/demo_sample_3.jpg"

ls -l "$out"
