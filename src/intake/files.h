#pragma once
// Reading whole input files of bounded size.

#include <cstddef>
#include <string>

#include "util/error.h"

namespace vesk {

// The most a public key file may hold: a key with some white space fits many times over.
inline constexpr size_t kMaxPublicKeyFileBytes = size_t{1} << 20;
// The most a TSA roots bundle or a witness trust file may hold.
inline constexpr size_t kMaxTrustFileBytes = size_t{16} << 20;

// Reads a whole file of at most maxBytes bytes. Errors read "open <path>: <reason>" or
// "read <path>: <reason>" (a directory opens but fails on its first read), or "file is larger
// than <maxBytes> bytes". Never reads more than maxBytes + 1 bytes, and sizes its buffer by what
// it has read, never by the size the file claims, so a sparse or endless file costs no more.
Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes);

}  // namespace vesk
