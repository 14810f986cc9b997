/*
 * Builds the JSON anchor line for a countersigned head and recognises the same line carrying
 * another witness time. The builder records the byte offsets around the witness's signed_at value
 * as it writes. The comparison holds the text on both sides of them fixed.
 */
#include "attestation/cosign.h"

#include "json/writer.h"
#include "util/text.h"
#include "util/timepoint.h"

namespace vesk {

CosignedLine cosignedAnchorLine(const TreeHead& head, const WitnessView& witness) {
  json::Writer w;
  w.beginObject().key("type").string("anchor");
  w.key("head").beginObject();
  if (!head.Algorithm.empty()) w.key("algorithm").string(head.Algorithm);
  w.key("log_id").string(head.LogID);
  w.key("index").unsignedInteger(head.Index);
  w.key("root_hash").string(head.RootHash);
  w.key("tree_size").unsignedInteger(head.TreeSize);
  w.key("signed_at").time(head.SignedAt);
  if (head.PreAnchor) w.key("pre_anchor").boolean(true);
  if (!head.Signature.empty()) w.key("signature").string(base64Encode(head.Signature));
  w.endObject();
  w.key("algorithm").string("ed25519");
  w.key("witnesses").beginArray().beginObject();
  w.key("witness_id").string(witness.WitnessID);
  if (!witness.PublicKey.empty()) w.key("public_key").string(base64Encode(witness.PublicKey));
  w.key("signature").string(base64Encode(witness.Signature));
  w.key("signed_at");
  CosignedLine out;
  // The range from timeAt to timeEnd includes the quotes of the time, which sameCountersignature
  // expects to find at both ends.
  out.timeAt = w.str().size();
  w.time(witness.SignedAt);
  out.timeEnd = w.str().size();
  if (!witness.KeyHolder.empty()) w.key("key_holder").string(witness.KeyHolder);
  w.endObject().endArray();
  w.endObject();
  out.text = w.take();
  return out;
}

bool sameCountersignature(std::string_view text, const CosignedLine& line) {
  const std::string_view mine = line.text;
  const std::string_view before = mine.substr(0, line.timeAt);
  const std::string_view after = mine.substr(line.timeEnd);
  if (!text.ends_with('\n')) return false;
  text.remove_suffix(1);
  // The 2 is for the two quotes. Without the size test, prefix and suffix could overlap in a short
  // text and the length below would wrap.
  if (text.size() < before.size() + after.size() + 2 || !text.starts_with(before) ||
      !text.ends_with(after)) {
    return false;
  }
  std::string_view time = text.substr(before.size(), text.size() - before.size() - after.size());
  if (time.size() < 2 || time.front() != '"' || time.back() != '"') return false;
  time = time.substr(1, time.size() - 2);
  // A quote or backslash inside would end or alter the JSON string, so it is refused before the
  // time is parsed.
  return time.find_first_of("\"\\") == std::string_view::npos && parseRFC3339(time).ok();
}

}  // namespace vesk
