#!/usr/bin/env bash
# Checks the Debian packages and the installed command of a build folder:
#   tests/package/check.sh <build>
# lintian reports no error and no warning on either package; hardening-check passes on the
# packaged binary and on the one `make install` writes; both are stripped; the package and its
# manual page carry the same version; the -dev package holds the public headers and a static
# library without debug information, and the embedding example builds and runs against it
# unpacked, through CMake and through pkg-config; `make install` writes the library without debug
# information too while the build tree keeps it; and uninstalling from the install manifest
# leaves the prefix empty.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; if [ -f "$scratch.manifest" ]; then mv "$scratch.manifest" "$build/install_manifest.txt"; fi' EXIT

debs=("$build"/veskverify_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "expected one package in $build, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
devs=("$build"/veskverify-dev_*.deb)
[ ${#devs[@]} -eq 1 ] || { echo "expected one -dev package in $build, found: ${devs[*]}"; exit 1; }
dev=${devs[0]}

for p in "$deb" "$dev"; do
  echo "== lintian $p"
  lintian --info --display-level ">=pedantic" "$p" | tee "$scratch/lintian.txt"
  if grep -E '^[EW]: ' "$scratch/lintian.txt"; then
    echo "lintian reports errors or warnings"; exit 1
  fi
done

# No debug information in the archive's members (the symbol table stays, to link against). grep
# reads all of readelf's output (-c, not -q), so that readelf is not cut off under pipefail.
no_debug_info() {
  if readelf -S "$1" | grep -c '\.debug_info' >/dev/null; then
    echo "$1 has debug information"; return 1
  fi
  readelf -W -s "$1" | grep -c 'VerifyExportFile' >/dev/null || { echo "$1 has no symbols"; return 1; }
}
run_args=(examples/export.jsonl examples/log.pub examples/witness-trust.json)
expected_run="examples/export.jsonl: PASS (5 entries, key supplied, 1 independent witness(es), 0 independent timestamp(s))"

echo "== $dev"
dpkg-deb -f "$dev" Depends | grep -qE '(^|, )libssl-dev( |,|$)' ||
  { echo "$dev does not depend on libssl-dev"; exit 1; }
root="$scratch/dev-root"
dpkg-deb -x "$dev" "$root"
(cd "$src/include" && find . -type f | sort) >"$scratch/headers.expected"
(cd "$root/usr/include" && find . -type f | sort) | diff -u "$scratch/headers.expected" -
if dpkg-deb -c "$deb" | grep -E '\.a$|/include/'; then echo "$deb holds the library"; exit 1; fi
no_debug_info "$(find "$root" -name libveskverify.a)"
cmake -S "$src/examples/embed" -B "$scratch/embed-cmake" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$scratch/embed-cmake" >/dev/null
got=$(cd "$src" && "$scratch/embed-cmake/embed_example" "${run_args[@]}")
[ "$got" = "$expected_run" ] || { echo "through CMake: $got"; exit 1; }
PKG_CONFIG_PATH=$(dirname "$(find "$root" -name veskverify.pc)") sh -c 'g++ $(pkg-config --cflags veskverify) \
  -o "$1" "$2" $(pkg-config --libs veskverify)' sh "$scratch/embed_pc" "$src/examples/embed/main.cpp"
got=$(cd "$src" && "$scratch/embed_pc" "${run_args[@]}")
[ "$got" = "$expected_run" ] || { echo "through pkg-config: $got"; exit 1; }
echo "the example builds and runs against the unpacked -dev package through CMake and pkg-config"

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
lib=$(find "$prefix" -name libveskverify.a)
no_debug_info "$lib"
readelf -S "$build/libveskverify.a" | grep -c '\.debug_info' >/dev/null ||
  { echo "$build/libveskverify.a has lost its debug information"; exit 1; }
echo "installed binary: $(stat -c %s "$prefix/bin/veskverify") bytes (build tree: $(stat -c %s "$build/veskverify") bytes)"
echo "installed library: $(stat -c %s "$lib") bytes (build tree: $(stat -c %s "$build/libveskverify.a") bytes)"
"$prefix/bin/veskverify" --version
make -s -C "$src" uninstall BUILD="$build" >/dev/null
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || { echo "left behind by make uninstall:"; echo "$left"; exit 1; }
echo "package checks passed"
