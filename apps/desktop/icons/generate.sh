#!/usr/bin/env bash
# Draws the Corvane mark (a crow's head shaped like a "C" in a rounded teal-to-indigo
# square) at 1024 px and scales it down, so every size is anti-aliased from one drawing.
# Needs ImageMagick 6 (`convert`). Usage: icons/generate.sh  (writes next to itself)
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

S=1024
# Tile: diagonal teal -> indigo gradient, clipped to a rounded square.
convert -size ${S}x${S} gradient:'#19b3a6'-'#4338ca' -distort SRT 45 "$tmp/grad.png"
convert -size ${S}x${S} xc:none -fill white \
  -draw "roundrectangle 48,48 975,975 224,224" "$tmp/mask.png"
convert "$tmp/grad.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/tile.png"

# Mark: the head is an open "C" (a ring with a wedge cut away on the right and
# rounded ends) whose upper end carries the beak; one eye.
convert -size ${S}x${S} xc:none -fill none -stroke white -strokewidth 120 \
  -draw "circle 512,512 762,512" "$tmp/ring.png"
convert -size ${S}x${S} xc:none -fill white -draw "polygon 512,512 1010,163 1010,861" "$tmp/wedge.png"
convert "$tmp/ring.png" "$tmp/wedge.png" -compose DstOut -composite \
  -fill white -draw "circle 717,369 717,429" -draw "circle 717,655 717,715" \
  -draw "polygon 680,312 900,404 722,428" \
  -draw "circle 566,440 566,480" \
  "$tmp/mark.png"

convert "$tmp/tile.png" "$tmp/mark.png" -compose Over -composite "$tmp/master.png"

# Explicit RGBA PNGs: the host decodes them into 8-bit RGBA pixels.
convert "$tmp/master.png" -filter Lanczos -resize 128x128 -strip -define png:exclude-chunks=date,time -define png:color-type=6 PNG32:128x128.png
convert "$tmp/master.png" -filter Lanczos -resize 32x32 -strip -define png:exclude-chunks=date,time -define png:color-type=6 PNG32:32x32.png
# The Windows resource holds exactly one 32x32 image of 32 bits per pixel.
convert 32x32.png -define icon:format=bmp PNG32:- | convert - -define icon:format=bmp icon.ico
