/*
 * Turns one sidecar line after the header into a row. readRow tries the one-pass scanRow and, when
 * that declines, has readRowStrictly read the line again from the start and decide. Either way
 * keepRow runs before the row is returned, because the next line reuses the scratch and the strict
 * reader's own objects end with the call.
 */
#include "evaluation/rows.h"

#include <string>

#include "evaluation/wire.h"
#include "json/cursor.h"
#include "util/text.h"

namespace vesk::evaluation {

Error lineError(size_t lineNo, const Error& err) {
  return err.withContext(strf("sidecar line %zu", lineNo));
}

Expected<std::string> lineType(const RawMap& m) {
  auto it = m.find("type");
  // An absent key gives the cursor empty text, so peek finds no kind and the error below covers
  // that case too.
  json::Cursor c(it == m.end() ? std::string_view() : it->second);
  const auto kind = c.peek();
  if (!kind) {
    return json::invalidCharacter(c.text(), c.offset(), "looking for beginning of value")
        .withContext("sidecar line type");
  }
  if (*kind == json::Kind::Null) return std::string();
  if (*kind != json::Kind::String) {
    return Error("sidecar line type: cannot decode JSON " + std::string(json::kindName(*kind)) +
                 " as string");
  }
  std::string type;
  VESK_CHECK(!c.readString(type));
  return type;
}

namespace {

// The receipt's JSON object read on its seven keys; other keys are ignored.
Expected<wireObject> readReceipt(std::string_view raw) {
  const Error invalid("invalid receipt object");
  RawMap all;
  // decodeUnique takes null without error and leaves no members, so null has to be refused here by
  // its text.
  if (decodeUnique(raw, all) || trimSpace(raw) == "null") return invalid;
  wireObject receipt(kReceiptFields);
  VESK_RETURN_IF_ERROR(decodeMembers(all, true, receipt));
  return receipt;
}

}  // namespace

Expected<sidecarRow> readRowStrictly(size_t lineNo, std::string_view line, textArena& arena) {
  RawMap members;
  if (auto err = decodeUnique(line, members)) return lineError(lineNo, *err);
  auto type = lineType(members);
  if (!type) return type.error();
  if (*type != "record" && *type != "receipt") {
    return Error("unexpected sidecar line type " + quote(*type));
  }
  const bool isRecord = *type == "record";
  // The table names only the member that fits the type, so it can be built only once the type is
  // known.
  const FieldGroup rowFields[3] = {
      {WireKind::S, "type record_hash"},
      {WireKind::U, "sequence"},
      {WireKind::Raw, isRecord ? "record" : "receipt"},
  };
  auto row = typedObject(line, rowFields);
  if (!row) return row.error();
  std::string_view key = row->s("record_hash");
  if (!validHash(key)) return Error("invalid sidecar record hash");
  sidecarRow out;
  out.isRecord = isRecord;
  out.key = key;
  out.sequence = row->u("sequence");
  if (isRecord) {
    auto sealed = readSealed(row->raw("record"));
    if (!sealed) return lineError(lineNo, sealed.error());
    out.record = factsOf(*sealed);
    keepRow(out, arena);
    return out;
  }
  auto receipt = readReceipt(row->raw("receipt"));
  if (!receipt) return receipt.error();
  out.receipt = receiptFactsOf(*receipt);
  // The sequence is taken from the line, not from the receipt object, and is later compared with
  // the record's.
  out.receipt.sequence = out.sequence;
  keepRow(out, arena);
  return out;
}

Expected<sidecarRow> readRow(size_t lineNo, std::string_view line, rowScratch& scratch,
                             textArena& arena) {
  sidecarRow row;
  if (!scanRow(line, scratch, row)) return readRowStrictly(lineNo, line, arena);
  keepRow(row, arena);
  return row;
}

}  // namespace vesk::evaluation
