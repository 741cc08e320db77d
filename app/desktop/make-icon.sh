#!/bin/sh
# Redraws tessivo.png (committed) with ImageMagick: an impulse response in the
# accent colour on the window background.
set -e
cd "$(dirname "$0")"
/usr/bin/convert -size 256x256 xc:none -fill '#14151F' -draw "roundrectangle 8,8 247,247 40,40" \
  -fill none -stroke '#6EA8FF' -strokewidth 8 \
  -draw "stroke-linejoin round stroke-linecap round polyline 36,150 88,150 100,60 112,210 124,110 136,170 148,135 160,155 172,145 184,150 220,150" \
  -stroke '#7FD88F' -strokewidth 4 -draw "line 36,196 220,196" png32:tessivo.png
