#!/bin/sh
# Fails unless the C++ block of README.md's "Embedding the verifier" section is, line for line,
# examples/embed/main.cpp (the program `make embed` builds and runs).
#   tests/embed/readme_example.sh README.md examples/embed/main.cpp
set -eu
readme=$1
example=$2
block=$(awk '
  /^## / { inside = ($0 == "## Embedding the verifier") }
  inside && /^```cpp$/ { copying = 1; next }
  copying && /^```$/ { exit }
  copying { print }
' "$readme")
if [ -z "$block" ]; then
  echo "$readme: no C++ block under \"## Embedding the verifier\"" >&2
  exit 1
fi
if ! printf '%s\n' "$block" | diff -u "$example" - >&2; then
  echo "$readme: the embedding example differs from $example" >&2
  exit 1
fi
