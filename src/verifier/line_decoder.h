#pragma once
// Decoding one export line straight from its bytes into the record every line kind is read into,
// without building a tree of JSON values. The rules are those of the record decoders: member names
// match keys exactly or else under case folding, unknown members are ignored, a repeated member is
// decoded again over the earlier result, a JSON null leaves a field as it is (and removes a nested
// object), a value of the wrong type is refused while decoding goes on, and the first refusal is
// kept.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/export.h"
#include "util/error.h"
#include "verifier/chain.h"

namespace vesk {

// Where an entry line's texts are kept when they cannot be views of the line: decoded from
// escapes, or copied from a reduced copy of the line that does not outlive its decoding.
enum EntryText : size_t {
  kTenantText,
  kRecordHashText,
  kIntentText,
  kActorText,
  kCapabilityText,
  kGrantText,
  kCurrencyText,
  kChainHashText,
  kLeafText,
  kEntryTexts,
};

// Every line of every kind decodes into this one record, so every known key is type-checked on
// every line, whatever the line's kind.
struct exportLine {
  std::string Type;
  // The entry's texts are views of the line's text, or of room: valid as long as both are.
  EntryRef Entry;
  // Made when first needed, and kept in one place however the line moves.
  std::unique_ptr<std::array<std::string, kEntryTexts>> room;
  std::string& roomFor(EntryText k) {
    if (!room) room = std::make_unique<std::array<std::string, kEntryTexts>>();
    return (*room)[k];
  }
  std::string SignatureAlgorithm, Schema, LogID;
  Time ExportedAt;
  uint64_t EntryCount = 0;
  std::optional<TreeHead> Head;
  std::string PublicKey;
  bool PreAnchor = false;
  std::string KeyID, Algorithm;
  std::optional<TimestampView> Timestamp;
  std::vector<WitnessView> Witnesses;
  bool HasAmountUSD = false;  // the line carried "amount_usd", whatever its value
  // A member that only a header or an anchor has was read, so that those fields need clearing.
  bool HasOtherFields = false;
};

// Empties every field of l, keeping the storage of its texts for the next line.
void clearExportLine(exportLine& l);

// What decoding a line found besides its fields.
struct lineDecoding {
  // The first refusal of a "type" member (the line's kind cannot be told).
  std::optional<Error> typeErr;
  // The first refusal of any member, "type" included.
  std::optional<Error> firstErr;
  // The entry's points in time as written, where that is their canonical form: views of the
  // line's text.
  EntryTimeTexts times;

  // Empties it for the next line, field by field: assigning a new record would fill a temporary
  // one with zeros for every line.
  void clear() {
    typeErr.reset();
    firstErr.reset();
    times = {};
  }
};

// Copies the entry's texts into l's room where they are views of other text.
void ownEntryTexts(exportLine& l);

// Decodes one line into l, which must be empty (clearExportLine). Fails only when the line is not
// exactly one JSON value, with the JSON reader's message; a line that is a JSON value but not an
// object sets typeErr and firstErr (a null leaves every field empty).
Status decodeExportLineText(std::string_view line, exportLine& l, lineDecoding& out);

}  // namespace vesk
