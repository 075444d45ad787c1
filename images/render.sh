#!/bin/sh
# Renders the page PNGs in images/ from their SVG sources in images/src/, and the application
# icon's sizes in images/icon/ from its SVG, with rsvg-convert (Debian package librsvg2-bin).
# The build does not run this; the PNG files are committed.
# Run images/src/draw_artwork.py first when the drawings themselves change.
set -eu
cd "$(dirname "$0")"
for name in Transport-Airplane-icon one_axis button_default button_pressed Logo VextralLabel \
    xyz_axes_small xyz_axes_small1 xyz_axes_small2; do
    rsvg-convert --format=png --output="$name.png" "src/$name.svg"
done
for size in 16 24 32 48 64 128 256; do
    rsvg-convert --format=png --width=$size --height=$size --output="icon/AppIcon_$size.png" \
        icon/AppIcon.svg
done
