#!/bin/sh
# Renders static/favicon.png (256 x 256, RGBA) from the logo. The PNG is
# committed; run this after changing src/lib/assets/logo.svg. Needs
# rsvg-convert (Debian package librsvg2-bin).
set -eu
cd "$(dirname "$0")/.."
# The logo is not square (227 x 225): keep its aspect and centre it on a
# transparent 256 x 256 canvas.
rsvg-convert --width 256 --height 256 --keep-aspect-ratio --background-color none \
  --page-width 256 --page-height 256 --left 0 --top 1 \
  -o static/favicon.png src/lib/assets/logo.svg
