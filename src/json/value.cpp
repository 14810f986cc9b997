/*
 * Builds a tree by recursive descent over a cursor, each call filling a slot its parent has
 * already appended. Reading and parsing share that builder, while validation only moves a cursor
 * through the text. The trees hold views of the source, so the source must outlive them.
 */
#include "json/value.h"

namespace vesk::json {

const Value* Value::find(std::string_view name) const {
  // Searching from the back lets the last of repeated names win: in {"a":1,"a":2}, "a" finds 2.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

namespace {

// Reads the value at the cursor into out; nesting is bounded by the cursor, so the recursion is.
Status readInto(Cursor& c, Value& out) {
  auto kind = c.peek();
  const size_t start = c.offset();
  if (!kind) return invalidCharacter(c.text(), start, "looking for beginning of value");
  out.kind = *kind;
  switch (*kind) {
    case Kind::Null:
      VESK_RETURN_IF_ERROR(c.readNull());
      break;
    case Kind::Bool:
      VESK_RETURN_IF_ERROR(c.readBool(out.boolean));
      break;
    case Kind::Number: {
      std::string_view n;
      VESK_RETURN_IF_ERROR(c.readNumber(n));
      out.text.assign(n);
      break;
    }
    case Kind::String:
      VESK_RETURN_IF_ERROR(c.readString(out.text));
      break;
    case Kind::Array: {
      VESK_RETURN_IF_ERROR(c.enterArray());
      for (;;) {
        auto more = c.nextElement();
        if (!more) return more.error();
        if (!*more) break;
        // The new slot's reference stays valid during the call, since the recursion appends only
        // to that slot's own vectors.
        VESK_RETURN_IF_ERROR(readInto(c, out.items.emplace_back()));
      }
      break;
    }
    case Kind::Object: {
      VESK_RETURN_IF_ERROR(c.enterObject());
      StringToken name;
      for (;;) {
        auto more = c.nextMember(name);
        if (!more) return more.error();
        if (!*more) break;
        Member& m = out.members.emplace_back();
        appendDecoded(name, m.name);
        VESK_RETURN_IF_ERROR(readInto(c, m.value));
      }
      break;
    }
  }
  // Set only once the value is complete, so it spans nested values too.
  out.raw = c.text().substr(start, c.offset() - start);
  return std::nullopt;
}

}  // namespace

Expected<Value> readValue(Cursor& c) {
  // The copy takes all the progress and is assigned back only after success.
  Cursor probe = c;
  Value v;
  VESK_RETURN_IF_ERROR(readInto(probe, v));
  c = probe;
  return v;
}

Expected<Value> parse(std::string_view text, int maxDepth) {
  Cursor c(text, maxDepth);
  auto v = readValue(c);
  if (!v) return v.error();
  if (!c.atEnd()) return c.trailing();
  return v;
}

Status validate(std::string_view text, int maxDepth) {
  Cursor c(text, maxDepth);
  VESK_RETURN_IF_ERROR(c.skipValue());
  if (!c.atEnd()) return c.trailing();
  return std::nullopt;
}

bool valid(std::string_view text) {
  // A Status holds an error or nothing, so an empty one means valid.
  return !validate(text);
}

}  // namespace vesk::json
