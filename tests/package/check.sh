#!/usr/bin/env bash
# Checks the Debian package and the installed command of a build folder:
#   tests/package/check.sh <build>
# lintian reports no error and no warning; hardening-check passes on the packaged binary and on
# the one `make install` writes; both are stripped; the package and its manual page carry the same
# version; and uninstalling from the install manifest leaves the prefix empty.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; if [ -f "$scratch.manifest" ]; then mv "$scratch.manifest" "$build/install_manifest.txt"; fi' EXIT

debs=("$build"/veskverify_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "expected one package in $build, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}

echo "== lintian $deb"
lintian --info --display-level ">=pedantic" "$deb" | tee "$scratch/lintian.txt"
if grep -E '^[EW]: ' "$scratch/lintian.txt"; then
  echo "lintian reports errors or warnings"; exit 1
fi

dpkg-deb -x "$deb" "$scratch/deb"
version=$(dpkg-deb -f "$deb" Version)
man_version=$(zcat "$scratch/deb/usr/share/man/man1/veskverify.1.gz" | sed -n 's/^\.TH .*"veskverify \([^"]*\)".*/\1/p')
[ "$man_version" = "$version" ] || { echo "manual page $man_version, package $version"; exit 1; }

# hardening-check must pass. Its control-flow check looks for the IBT/SHSTK property note, which
# the linker keeps only when every object carries it; Debian 12's C runtime start files do not,
# so no binary of the distribution has it (hardening-check /usr/bin/openssl says the same), and
# that check is left out although the code is built with -fcf-protection.
hardened() {
  hardening-check --nocfprotection "$1"
}
stripped() {
  if readelf -S "$1" | grep -q '\.debug_info'; then echo "$1 is not stripped"; return 1; fi
}
echo "== hardening-check (package)"
hardened "$scratch/deb/usr/bin/veskverify"
stripped "$scratch/deb/usr/bin/veskverify"
hardened "$scratch/deb/usr/bin/veskaudit"
stripped "$scratch/deb/usr/bin/veskaudit"

# The install manifest of a real `make install` is kept for `make uninstall`.
if [ -f "$build/install_manifest.txt" ]; then cp "$build/install_manifest.txt" "$scratch.manifest"; fi
prefix="$scratch/prefix"
make -s -C "$src" install BUILD="$build" PREFIX="$prefix" >/dev/null
echo "== hardening-check (make install)"
hardened "$prefix/bin/veskverify"
stripped "$prefix/bin/veskverify"
hardened "$prefix/bin/veskaudit"
stripped "$prefix/bin/veskaudit"
echo "installed binary: $(stat -c %s "$prefix/bin/veskverify") bytes (build tree: $(stat -c %s "$build/veskverify") bytes)"
"$prefix/bin/veskverify" --version
make -s -C "$src" uninstall BUILD="$build" >/dev/null
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || { echo "left behind by make uninstall:"; echo "$left"; exit 1; }
echo "package checks passed"
