#!/usr/bin/env bash
# Runs the command blocks of README.md sections and fails unless each prints what the README
# shows:  tests/readme/run_sections.sh <README.md> <bin-dir> <heading>...
# A command is an indented line starting with "$ " and the indented lines that continue it (after
# a trailing "\" or "|"); the indented lines up to the next command are its expected output.
# The commands run from a copy of the examples (and of the evidence checker), with <bin-dir> first in PATH, and /tmp/ stands for
# a scratch folder, in which mktemp also makes its files and folders.
set -euo pipefail
readme=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
bin=$(cd "$2" && pwd)
shift 2
src=$(dirname "$readme")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/work" "$scratch/tmp"
cp -r "$src/examples" "$scratch/work/"
# The evidence checker the audit section runs.
mkdir -p "$scratch/work/tests/cli" && cp "$src/tests/cli/evidence_check.py" "$scratch/work/tests/cli/"

status=0
for heading in "$@"; do
  # The section: from its heading to the next heading of the same or a higher level.
  level=${heading%% *}
  awk -v h="$heading" -v lvl="${#level}" '
    $0 == h { on = 1; next }
    on && /^#+ / { n = index($0, " ") - 1; if (n <= lvl) exit }
    on { print }' "$readme" >"$scratch/section"
  [ -s "$scratch/section" ] || { echo "no section \"$heading\" in $readme"; exit 1; }
  awk '
    /^    \$ / { sub(/^    \$ /, ""); print > "/dev/fd/3"; cont = /[\\|]$/; out = 0; next }
    cont && /^    / { sub(/^    /, ""); print > "/dev/fd/3"; cont = /[\\|]$/; next }
    /^    / { sub(/^    /, ""); print; cont = 0; next }
    { cont = 0 }' "$scratch/section" 3>"$scratch/commands.sh" >"$scratch/expected"
  sed -i "s|/tmp/|$scratch/tmp/|g" "$scratch/commands.sh" "$scratch/expected"
  (cd "$scratch/work" && PATH="$bin:$PATH" TMPDIR="$scratch/tmp" bash "$scratch/commands.sh") >"$scratch/actual" 2>&1 || true
  if diff -u "$scratch/expected" "$scratch/actual"; then
    echo "README section \"$heading\": $(grep -c . "$scratch/commands.sh") command lines as shown"
  else
    echo "README section \"$heading\" does not run as shown"
    status=1
  fi
done
exit $status
