// Export verification past the hash chain: the loaded entries are linked again and the heads
// re-signed with the seed exports' log key, so that mutated entries, tombstones, shred events and
// anchors reach the gap, shredding and anchor checks instead of stopping at a broken link.
#include <cstdint>
#include <string_view>

#include "hash/merkle.h"
#include "result_check.h"
#include "support/export_writer.h"
#include "support/merkle_reference.h"
#include "support/whole_export.h"
#include "verifier/loader.h"
#include "verifier/verify.h"

using namespace vesk;

namespace {

// Gives head the root over the first TreeSize leaves, when there are that many, and a fresh
// signature.
void refresh(TreeHead& head, const std::vector<std::string>& leaves) {
  if (head.TreeSize <= leaves.size()) {
    head.RootHash = hash::MerkleRoot(std::span(leaves).first(head.TreeSize));
  }
  testing::resign(head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto exp = LoadExportReader(text);
  if (!exp) return 0;
  testing::linkEntries(exp->Entries);
  std::vector<std::string> leaves;
  for (const auto& e : exp->Entries) leaves.push_back(e.Leaf);
  refresh(exp->Header.Head, leaves);
  for (auto& a : exp->Anchors) refresh(a.Head, leaves);
  fuzz::checkResult(verifyParsed(*exp, Bytes{}, fuzz::fuzzOptions()));
  return 0;
}
