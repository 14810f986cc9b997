// The checkpoint reader on any bytes: no crash; a file it accepts is exactly what the writer
// writes of what it read; one it refuses is refused as a checkpoint, never as a read error; and
// reading the same bytes as a pipe hands them out, a few at a time and of unknown size, comes to
// the same. The first byte chooses whether the rest is resealed first (its length and digest set
// to fit it, as a forger would), so that the fields behind the digest are reached.
#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include "check.h"
#include "checkpoint/format.h"
#include "support/trickle_source.h"
#include "verifier/normalize.h"
#include "veskverify/veskverify.h"

using namespace vesk;
using fuzz::check;

namespace {

constexpr size_t kLengthAt = 18;  // after the schema line

std::string resealed(std::string file) {
  if (file.size() < kLengthAt + 8 + 32) return file;
  file.resize(file.size() - 32);
  const uint64_t length = file.size() + 32;
  for (int i = 0; i < 8; ++i) file[kLengthAt + i] = static_cast<char>(length >> (8 * (7 - i)));
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(file.data(), file.size(), md, &n, EVP_sha256(), nullptr);
  return file + std::string(reinterpret_cast<char*>(md), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) file = resealed(std::move(file));

  auto read = veskverify::ReadCheckpointBytes(file);
  testing::TrickleSource pipe(file, 13);
  auto piped = checkpoint::read(pipe, "");
  check(read.ok() == piped.ok(), "a pipe and bytes in memory agree on accepting");
  if (!read.ok()) {
    check(read.error().Kind == veskverify::ErrorKind::CheckpointRefused,
          "bytes in memory are refused, never unreadable", read.error().Message);
    check(read.error().Message.rfind("checkpoint refused: ", 0) == 0, "a refusal says so",
          read.error().Message);
    check(piped.error().message() == read.error().Message, "a pipe is refused alike",
          piped.error().message());
    return 0;
  }
  auto written = veskverify::CheckpointBytes(*read);
  check(written.ok(), "what was read can be written");
  check(*written == file, "only what the writer writes is accepted");
  check(*veskverify::CheckpointBytes(*piped) == file, "a pipe reads the same checkpoint");
  check(checkpoint::rootOfLeaves(read->Leaves) == read->Head.RootHash,
        "the leaves of what was accepted hash to its head's root");
  return 0;
}
