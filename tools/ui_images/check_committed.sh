#!/bin/sh
# Draws the user-interface images, cursors and icon again into a scratch folder and compares
# them with the files committed in resources/ui: each committed file is what its program draws,
# and every file a program draws is committed. Exit status 77 (a skip) without python3-cairo.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
ui=$(cd "$here/../../resources/ui" && pwd)
if ! /usr/bin/python3 -c "import cairo" 2>/dev/null; then
  echo "python3-cairo is not installed: nothing compared"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
/usr/bin/python3 "$here/draw_ui_images.py" "$scratch/images" >/dev/null
/usr/bin/python3 "$here/draw_cursors_icons.py" "$scratch" >/dev/null
status=0
for file in "$scratch"/images/* "$scratch"/cursors/* "$scratch"/icons/*; do
  name=${file#"$scratch"/}
  if ! cmp -s "$file" "$ui/$name"; then
    echo "resources/ui/$name is not what its program draws"
    status=1
  fi
done
for file in "$ui"/images/* "$ui"/cursors/* "$ui"/icons/*; do
  name=${file#"$ui"/}
  if [ ! -e "$scratch/$name" ]; then
    echo "resources/ui/$name is drawn by no program"
    status=1
  fi
done
exit $status
