#!/bin/sh
# Redraws instrument.jpg. Not part of the build: the JPEG is kept in the repository.
# Needs python3, a C compiler and libjpeg's development files.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cc -O2 -Wall -Wextra -o "$tmp/ppm2jpeg" "$here/ppm2jpeg.c" $(pkg-config --cflags --libs libjpeg)
python3 "$here/draw_instrument.py" > "$tmp/instrument.ppm"
"$tmp/ppm2jpeg" 90 < "$tmp/instrument.ppm" > "$tmp/instrument.jpg"
mv "$tmp/instrument.jpg" "$here/instrument.jpg"
echo "wrote $here/instrument.jpg"
