#!/bin/sh
# Draws the page's first frame at each scale the window picks from (per cent
# of its logical size) into OUT_DIR as frame-<per cent>.png, and the page's
# window buttons into OUT_DIR/controls.txt. Run on a display of its own
# (with_display.sh), so that nothing of the desktop's settings changes the
# pictures. The text scale (GDK_DPI_SCALE) is how the Linux window grows, so
# each picture is what the window shows at that scale.
#
#   first_frame.sh RENDER PAGE_DIR WIDTH HEIGHT OUT_DIR
set -eu
render=$1
page=$2
width=$3
height=$4
out=$5
unset GDK_SCALE GDK_DPI_SCALE
rm -rf "$out.part"
mkdir -p "$out.part"
"$render" "$page" "$width" "$height" "$out.part/frame-100.png" "$out.part/controls.txt"
for scale in 1.25 1.5 2; do
  percent=$(awk "BEGIN { print $scale * 100 }")
  GDK_DPI_SCALE=$scale "$render" "$page" "$width" "$height" "$out.part/frame-$percent.png"
done
rm -rf "$out"
mv "$out.part" "$out"
