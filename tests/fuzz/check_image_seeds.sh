#!/bin/sh
# Makes the named image seeds again with fuzz_make_image_seeds into a scratch folder and
# compares them with the committed ones: each must come out byte for byte as committed, and
# every committed seed must be one the program makes.
# Usage: check_image_seeds.sh <fuzz_make_image_seeds> <repository folder>
set -eu
program=$1
repository=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$program" "$repository" "$scratch"
status=0
for file in "$scratch"/image_decode/* "$scratch"/image_save/*; do
  name=${file#"$scratch"/}
  if ! cmp -s "$file" "$repository/tests/fuzz/corpus/$name"; then
    echo "tests/fuzz/corpus/$name is not what fuzz_make_image_seeds makes"
    status=1
  fi
done
for file in "$repository"/tests/fuzz/corpus/image_decode/* "$repository"/tests/fuzz/corpus/image_save/*; do
  name=${file#"$repository"/tests/fuzz/corpus/}
  if [ ! -e "$scratch/$name" ]; then
    echo "tests/fuzz/corpus/$name is not made by fuzz_make_image_seeds"
    status=1
  fi
done
exit $status
