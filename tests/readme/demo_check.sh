#!/usr/bin/env bash
# Checks `make demo` against a built tree: every command examples/demo.sh runs is one the demo
# target builds, and the demo prints a verified export and a continuity that holds.
#   tests/readme/demo_check.sh <source dir> <build dir>
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)

plan=$(cd "$src" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -n demo BUILD="$build")
built=" $(printf '%s\n' "$plan" | sed -n 's/^cmake --build .* --target //p' | tr '\n' ' ') "
printf '%s\n' "$plan" | grep -qx "examples/demo.sh $build" ||
  { echo "make demo does not run examples/demo.sh $build:"; printf '%s\n' "$plan"; exit 1; }
status=0
for prog in $(sed -n 's/^"\$bin\/\([a-z]*\)".*/\1/p' "$src/examples/demo.sh" | sort -u); do
  case $built in
    *" $prog "*) ;;
    *) echo "examples/demo.sh runs $prog, which make demo does not build (it builds:$built)"; status=1 ;;
  esac
done

out=$(cd "$src" && examples/demo.sh "$build")
for line in "result:                PASS" "continuity: HOLDS"; do
  printf '%s\n' "$out" | grep -qxF "$line" || { echo "the demo does not print \"$line\""; status=1; }
done
[ $status -eq 0 ] && echo "make demo builds what it runs and shows both commands"
exit $status
