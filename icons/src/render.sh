#!/usr/bin/env bash
# Renders the mark (mark.svg) into the welcome page's image and the packaging icons.
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and python3.
#   web/mark.png           352 x 384, 8-bit RGBA, shown at 88 x 96 CSS pixels
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 px)
#   icons/icon.ico         16 to 256 px
#   icons/icon.icns        16 to 1024 px
# The icons are square: the mark is drawn at the full height and centred on a transparent ground.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
svg="$here/mark.svg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Metadata chunks (time stamps, profiles) are left out so that a re-render gives the same bytes.
png_opts=(-strip -define png:exclude-chunks=date,time -define png:color-type=6 -define png:bit-depth=8)

# The mark at its own size: PNG32 keeps the alpha channel even where ImageMagick could drop it.
rsvg-convert --width 352 --height 384 "$svg" -o "$work/mark.png"
convert "$work/mark.png" "${png_opts[@]}" "PNG32:$work/mark-final.png"
mv "$work/mark-final.png" "$root/web/mark.png"

# square NAME SIZE: the mark at SIZE pixels high, centred on a SIZE x SIZE transparent square.
square() {
  local name="$1" size="$2"
  local width=$(( (size * 352 + 383) / 384 ))
  rsvg-convert --width "$width" --height "$size" "$svg" -o "$work/raw-$size.png"
  convert "$work/raw-$size.png" -background none -gravity center -extent "${size}x${size}" \
    "${png_opts[@]}" "PNG32:$work/$name"
}

for size in 16 32 48 64 128 256 512 1024; do
  square "icon-$size.png" "$size"
done

cp "$work/icon-32.png" "$root/icons/32x32.png"
cp "$work/icon-128.png" "$root/icons/128x128.png"
cp "$work/icon-256.png" "$root/icons/128x128@2x.png"

convert "$work/icon-16.png" "$work/icon-32.png" "$work/icon-48.png" "$work/icon-64.png" \
  "$work/icon-128.png" "$work/icon-256.png" "$work/icon.ico"
mv "$work/icon.ico" "$root/icons/icon.ico"

python3 "$here/pack_icns.py" "$root/icons/icon.icns" \
  "icp4=$work/icon-16.png" "icp5=$work/icon-32.png" "icp6=$work/icon-64.png" \
  "ic07=$work/icon-128.png" "ic08=$work/icon-256.png" "ic09=$work/icon-512.png" \
  "ic10=$work/icon-1024.png" "ic11=$work/icon-32.png" "ic12=$work/icon-64.png" \
  "ic13=$work/icon-256.png" "ic14=$work/icon-512.png"
