#!/bin/sh
# What `make demo` shows, from the source tree: both commands' versions, the bundled export
# verified with the log's key and the witness's key, and the continuity of the log from an earlier
# export of it to the bundled one.
#   examples/demo.sh <folder holding veskverify and veskaudit>
set -eu
bin=$1
"$bin/veskverify" --version
"$bin/veskaudit" --version
echo
"$bin/veskverify" --export examples/export.jsonl --pubkey examples/log.pub \
  --witness-trust examples/witness-trust.json
echo
"$bin/veskaudit" continuity --earlier examples/continuity/earlier.jsonl \
  --later examples/export.jsonl --pubkey examples/log.pub
