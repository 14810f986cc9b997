#pragma once
// What a file that is not an export, a record sidecar or a bare public key probably is.

#include <string>
#include <string_view>

namespace vesk {

// A hint to append behind the error of a first line that did not decode or overflowed, from the
// first bytes of the file (its whole first line, or all of a short file): compressed (gzip, zstd,
// xz, bzip2), led by a UTF-8 byte-order mark, a PEM file, or a bare public key; empty otherwise.
// The hint starts with a space; sidecar chooses the option named in the decompression example.
std::string firstLineHint(std::string_view head, bool sidecar);

// A hint to append behind the error of a public key file that did not parse, from its whole
// content: a PEM file (with the openssl command that writes the bare key of a PEM public or
// private key), a DER structure, or a JSON document; empty otherwise. The hint starts with a
// space.
std::string publicKeyHint(std::string_view content);

}  // namespace vesk
