#include "verifier/chain.h"

#include "hash/canonical.h"
#include "hash/digest.h"
#include "hash/merkle.h"
#include "verifier/errors.h"
#include "verifier/head.h"

namespace vesk {
namespace {

bool writable(const Time& t) {
  int64_t y = yearOf(t);
  return y >= 0 && y <= 9999;
}

void appendKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void appendText(std::string& out, std::string_view key, std::string_view value) {
  appendKey(out, key);
  hash::writeCanonicalString(out, value);
  out += ',';
}

void appendTime(std::string& out, std::string_view key, const Time& t) {
  appendKey(out, key);
  out += '"';
  out += formatRFC3339(t);
  out += "\",";
}

}  // namespace

Status preimage(const EntryView& e, std::string& out) {
  if (!writable(e.OccurredAt) || !writable(e.LinkedAt) ||
      (e.Tombstone && !writable(e.Tombstone->RemovedAt))) {
    return Error("hash: unsupported type entryPreimage: year outside of range [0,9999]");
  }
  // Written directly in canonical form: members in byte order of their keys, amount and currency
  // and the tombstone left out when empty, points in time in the offset they carry.
  size_t start = out.size();
  out += '{';
  appendText(out, "actor_id", e.ActorID);
  appendKey(out, "allowed");
  out += e.Allowed ? "true," : "false,";
  if (!e.AmountCurrency.empty()) appendText(out, "amount_currency", e.AmountCurrency);
  if (e.AmountMinor != 0) {
    appendKey(out, "amount_minor");
    out += std::to_string(e.AmountMinor) + ",";
  }
  appendText(out, "capability", e.Capability);
  appendText(out, "grant_id", e.GrantID);
  appendText(out, "intent_id", e.IntentID);
  appendTime(out, "linked_at", e.LinkedAt);
  appendTime(out, "occurred_at", e.OccurredAt);
  appendText(out, "record_hash", e.RecordHash);
  appendKey(out, "sequence");
  out += std::to_string(e.Sequence) + ",";
  appendText(out, "tenant_id", e.TenantID);
  appendKey(out, "tier");
  out += std::to_string(e.Tier);
  if (e.Tombstone) {
    const TombstoneView& t = *e.Tombstone;
    out += ",\"tombstone\":{";
    appendText(out, "authorised_by", t.AuthorizedBy);
    appendKey(out, "from_sequence");
    out += std::to_string(t.FromSequence) + ",";
    if (!t.PolicyID.empty()) appendText(out, "policy_id", t.PolicyID);
    appendText(out, "reason", t.Reason);
    if (t.ReceiptCount != 0) {
      appendKey(out, "receipt_count");
      out += std::to_string(t.ReceiptCount) + ",";
    }
    if (t.RecordCount != 0) {
      appendKey(out, "record_count");
      out += std::to_string(t.RecordCount) + ",";
    }
    appendTime(out, "removed_at", t.RemovedAt);
    appendKey(out, "to_sequence");
    out += std::to_string(t.ToSequence) + "}";
  }
  out += '}';
  (void)start;
  return std::nullopt;
}

std::optional<entryDigests> checkEntry(size_t i, const EntryView& e, const std::string& prev,
                                       std::vector<std::string>& errs) {
  std::string pre;
  if (auto err = preimage(e, pre)) {
    errs.push_back(strf("entry %zu: %s", i, err->message().c_str()));
    return std::nullopt;
  }
  entryDigests d{hash::Chain(prev, pre), hash::SHA256Hex(pre)};
  unsigned long long seq = e.Sequence;
  if (e.ChainHash.empty()) {
    errs.push_back(strf("entry %zu (sequence %llu): missing chain_hash", i, seq));
  } else if (e.ChainHash != d.chain) {
    errs.push_back(strf("entry %zu (sequence %llu): chain hash is %s, recomputed %s", i, seq,
                        e.ChainHash.c_str(), d.chain.c_str()));
  }
  if (e.Leaf.empty()) {
    errs.push_back(strf("entry %zu (sequence %llu): missing leaf", i, seq));
  } else if (e.Leaf != d.leaf) {
    errs.push_back(strf("entry %zu (sequence %llu): leaf is %s, recomputed %s", i, seq,
                        e.Leaf.c_str(), d.leaf.c_str()));
  }
  return d;
}

chainState checkChain(const std::vector<EntryView>& entries, const TreeHead& head,
                      const Bytes& pubKey, std::span<const std::string> algorithms) {
  chainState st;
  if (!pubKey.empty()) st.sigErr = VerifyTreeHead(head, pubKey, algorithms);
  if (entries.empty()) {
    st.chainErr = Error(ErrEmptyLog);
    st.rootErr = wrapf(ErrRoot, "no entries to recompute the head root from");
    return st;
  }
  const size_t n = entries.size();
  st.leaves.assign(n, std::string());
  std::vector<std::string> errs;
  std::string prev;
  uint64_t prevSeq = 0;
  for (size_t i = 0; i < n; ++i) {
    const EntryView& e = entries[i];
    if (e.TenantID.empty()) errs.push_back(strf("entry %zu: missing tenant_id", i));
    if (i > 0 && prevSeq >= e.Sequence) {
      errs.push_back(strf("entry %zu: sequence %llu does not follow %llu", i,
                          static_cast<unsigned long long>(e.Sequence),
                          static_cast<unsigned long long>(prevSeq)));
    }
    // The chain follows recomputed links, so one forged link is reported once and later entries
    // are compared with what their predecessors really hash to.
    if (auto d = checkEntry(i, e, prev, errs)) {
      st.leaves[i] = std::move(d->leaf);
      prev = std::move(d->chain);
      prevSeq = e.Sequence;
    }
  }
  if (!errs.empty()) {
    st.chainErr = wrapf(ErrChain, errs.front());
    st.entryErrors.assign(errs.begin() + 1, errs.end());
  }
  st.recomputed = hash::MerkleRoot(st.leaves);
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  if (head.TreeSize != n) {
    st.rootErr = wrapf(ErrRoot, strf("head tree_size is %llu, export has %zu entries",
                                     u(head.TreeSize), n));
  } else if (st.recomputed != head.RootHash) {
    st.rootErr = wrapf(ErrRoot, strf("head root is %s, recomputed %s", head.RootHash.c_str(),
                                     st.recomputed.c_str()));
  } else if (head.Index != entries.back().Sequence) {
    st.rootErr = wrapf(ErrRoot, strf("head index is %llu, last entry sequence is %llu",
                                     u(head.Index), u(entries.back().Sequence)));
  }
  return st;
}

}  // namespace vesk
