#include "hash/canonical.h"

#include <algorithm>
#include <cstdint>

#include "hash/canonical_number.h"
#include "util/scan.h"
#include "util/text.h"

namespace vesk::hash {

const Sentinel ErrTrailingJSON{"hash: trailing JSON after the first value"};

namespace {

// Members of one mapping in ascending byte order of their keys, each key once: for a repeated
// key, the member that came later. std::string_view compares bytes as unsigned values, so a key
// that is a prefix of another comes first.
template <typename M, typename KeyOf>
std::vector<const M*> sortedMembers(const std::vector<M>& members, KeyOf keyOf) {
  std::vector<const M*> order;
  order.reserve(members.size());
  for (const M& m : members) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(), [&](const M* a, const M* b) {
    return std::string_view(keyOf(*a)) < std::string_view(keyOf(*b));
  });
  // Of each run of equal keys keep the last, which came latest in the source.
  size_t kept = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && keyOf(*order[i]) == keyOf(*order[i + 1])) continue;
    order[kept++] = order[i];
  }
  order.resize(kept);
  return order;
}

template <typename M, typename KeyOf>
Status writeMembers(std::string& out, const std::vector<M>& members, KeyOf keyOf) {
  auto write = [&](const M& m, bool first) -> Status {
    if (!first) out.push_back(',');
    writeCanonicalString(out, keyOf(m));
    out.push_back(':');
    return writeCanonical(out, m.value);
  };
  out.push_back('{');
  // Members that already come in strictly ascending key order (canonical input, and most small
  // objects) are written as they are, without collecting and sorting them.
  bool ascending = true;
  for (size_t i = 1; i < members.size() && ascending; ++i) {
    ascending = std::string_view(keyOf(members[i - 1])) < std::string_view(keyOf(members[i]));
  }
  if (ascending) {
    for (size_t i = 0; i < members.size(); ++i) {
      if (auto err = write(members[i], i == 0)) return err;
    }
  } else {
    bool first = true;
    for (const M* m : sortedMembers(members, keyOf)) {
      if (auto err = write(*m, first)) return err;
      first = false;
    }
  }
  out.push_back('}');
  return std::nullopt;
}

}  // namespace

void writeCanonicalString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;
  size_t i = 0;
  auto flush = [&] { out.append(s.data() + run, i - run); };
  while (i < s.size()) {
    i += canonicalPlainPrefix(s.data() + i, s.size() - i);
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush();
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default:  // other control characters and < > &
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      run = ++i;
      continue;
    }
    size_t len;
    auto cp = decodeUTF8(s, i, len);
    if (cp && *cp != 0x2028 && *cp != 0x2029) {
      i += len;
      continue;
    }
    flush();
    if (!cp) {
      out += "\xEF\xBF\xBD";  // U+FFFD in place of the stray byte
    } else {
      out += *cp == 0x2028 ? "\\u2028" : "\\u2029";
    }
    i += len;
    run = i;
  }
  flush();
  out.push_back('"');
}

void writeCanonicalTime(std::string& out, const Time& t) {
  out.push_back('"');
  out += formatRFC3339UTC(t);
  out.push_back('"');
}

void writeBool(std::string& out, bool b) {
  out += b ? "true" : "false";
}

void writeSignedInt(std::string& out, int64_t v) {
  out += std::to_string(v);
}

void writeUnsignedInt(std::string& out, uint64_t v) {
  out += std::to_string(v);
}

Status writeJSONNumber(std::string& out, std::string_view text) {
  return appendCanonicalJSONNumber(out, text);
}

Status writeNumber(std::string& out, const canon::NumberText& n) {
  return writeJSONNumber(out, n.text);
}

Expected<json::Value> decodeJSON(std::string_view text) {
  json::Cursor reader(text);
  auto v = json::readValue(reader);
  if (!v) return v.error();
  if (reader.atEnd()) return v;
  auto second = json::readValue(reader);
  if (second) return ErrTrailingJSON;
  return Error(ErrTrailingJSON).withDetail(second.error().message());
}

namespace {

// A member of an object being written: its decoded key in the key arena, its `key:value` text in
// the output, and the place in the error list of what its value could not be written for.
struct writtenMember {
  size_t keyAt, keyLen;
  size_t start, end;
  size_t error = SIZE_MAX;
};

// What the object writer keeps for the objects open around the value being written: one arena of
// keys and one list of members, each object using the tail it started.
struct canonicalScratch {
  std::string keys;
  std::vector<writtenMember> members;
  std::vector<Error> errors;
  std::string text;  // a decoded string value
  std::string reorder;
};

// Writes the canonical form of the value at the cursor, which has been checked, straight into
// out. An object's members are written as they come; when their keys were not strictly
// ascending, the object's text is put in key order afterwards (a repeated key: the later one).
// A value that cannot be written (a number out of range) is still read to its end, so that the
// members after it are read: what fails is the first value that counts in the written order, as
// when a decoded value is written, and a member that a repeated key replaces does not count.
Status writeCanonicalAt(std::string& out, json::Cursor& c, canonicalScratch& sc) {
  auto kind = c.peek();
  VESK_CHECK(kind.has_value());
  switch (*kind) {
    case json::Kind::Null:
      VESK_CHECK(!c.readNull());
      out += "null";
      return std::nullopt;
    case json::Kind::Bool: {
      bool b = false;
      VESK_CHECK(!c.readBool(b));
      writeBool(out, b);
      return std::nullopt;
    }
    case json::Kind::Number: {
      std::string_view n;
      VESK_CHECK(!c.readNumber(n));
      return writeJSONNumber(out, n);
    }
    case json::Kind::String: {
      json::StringToken t;
      VESK_CHECK(!c.readString(t));
      if (t.plain()) {
        writeCanonicalString(out, t.body);
      } else {
        sc.text.clear();
        json::appendDecoded(t, sc.text);
        writeCanonicalString(out, sc.text);
      }
      return std::nullopt;
    }
    case json::Kind::Array: {
      VESK_CHECK(!c.enterArray());
      out.push_back('[');
      Status failed;
      for (bool first = true;; first = false) {
        auto more = c.nextElement();
        VESK_CHECK(more.ok());
        if (!*more) break;
        if (!first) out.push_back(',');
        auto err = writeCanonicalAt(out, c, sc);
        if (err && !failed) failed = std::move(err);
      }
      out.push_back(']');
      return failed;
    }
    case json::Kind::Object:
      break;
  }
  VESK_CHECK(!c.enterObject());
  const size_t objectStart = out.size() + 1;
  const size_t keysBase = sc.keys.size();
  const size_t membersBase = sc.members.size();
  const size_t errorsBase = sc.errors.size();
  bool ascending = true;
  out.push_back('{');
  json::StringToken name;
  for (;;) {
    auto more = c.nextMember(name);
    VESK_CHECK(more.ok());
    if (!*more) break;
    writtenMember m{sc.keys.size(), 0, out.size(), 0};
    if (name.plain()) {
      sc.keys.append(name.body);
    } else {
      json::appendDecoded(name, sc.keys);
    }
    m.keyLen = sc.keys.size() - m.keyAt;
    const std::string_view key(sc.keys.data() + m.keyAt, m.keyLen);
    if (sc.members.size() > membersBase) {
      const writtenMember& prev = sc.members.back();
      if (!(std::string_view(sc.keys.data() + prev.keyAt, prev.keyLen) < key)) ascending = false;
      out.push_back(',');
      m.start = out.size();
    }
    writeCanonicalString(out, key);
    out.push_back(':');
    if (auto err = writeCanonicalAt(out, c, sc)) {
      m.error = sc.errors.size();
      sc.errors.push_back(std::move(*err));
    }
    m.end = out.size();
    sc.members.push_back(m);
  }
  // The members kept, in key order: all of them when the keys came ascending.
  Status failed;
  auto keep = [&](const writtenMember& m) {
    if (m.error != SIZE_MAX && !failed) failed = sc.errors[m.error];
  };
  if (!ascending) {
    auto first = sc.members.begin() + static_cast<ptrdiff_t>(membersBase);
    auto keyOf = [&](const writtenMember& m) {
      return std::string_view(sc.keys.data() + m.keyAt, m.keyLen);
    };
    std::stable_sort(first, sc.members.end(), [&](const writtenMember& a, const writtenMember& b) {
      return keyOf(a) < keyOf(b);
    });
    sc.reorder.assign(out, objectStart, std::string::npos);
    out.resize(objectStart);
    bool firstKept = true;
    for (auto it = first; it != sc.members.end(); ++it) {
      // Of a run of equal keys the last came latest in the source.
      if (it + 1 != sc.members.end() && keyOf(*it) == keyOf(*(it + 1))) continue;
      keep(*it);
      if (!firstKept) out.push_back(',');
      firstKept = false;
      out.append(sc.reorder, it->start - objectStart, it->end - it->start);
    }
  } else {
    for (auto it = sc.members.begin() + static_cast<ptrdiff_t>(membersBase); it != sc.members.end();
         ++it) {
      keep(*it);
    }
  }
  out.push_back('}');
  sc.keys.resize(keysBase);
  sc.members.resize(membersBase);
  sc.errors.erase(sc.errors.begin() + static_cast<ptrdiff_t>(errorsBase), sc.errors.end());
  return failed;
}

// Checks that text is one JSON value as decodeJSON does, with its messages, building nothing.
Status checkOneValue(std::string_view text) {
  json::Cursor c(text);
  VESK_RETURN_IF_ERROR(c.skipValue());
  if (c.atEnd()) return std::nullopt;
  if (auto second = c.skipValue()) return Error(ErrTrailingJSON).withDetail(second->message());
  return ErrTrailingJSON;
}

// Writes the canonical form of checked JSON text holding one value, without building a tree.
Status writeCheckedText(std::string& out, std::string_view text) {
  json::Cursor c(text);
  canonicalScratch sc;
  return writeCanonicalAt(out, c, sc);
}

}  // namespace

Status writeRawMessage(std::string& out, std::string_view text) {
  // The whole text is checked first, so that a fault anywhere in it is reported before any of
  // its numbers is judged.
  if (auto err = checkOneValue(text)) {
    return err->withContext("hash: raw message is not valid JSON");
  }
  out.reserve(out.size() + text.size());
  return writeCheckedText(out, text);
}

Status writeCanonicalSlice(std::string& out, const canon::List& list) {
  out.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (auto err = writeCanonical(out, list[i])) return err;
  }
  out.push_back(']');
  return std::nullopt;
}

Status writeCanonicalMap(std::string& out, const canon::Map& map) {
  return writeMembers(out, map, [](const canon::Member& m) -> const std::string& { return m.key; });
}

Status writeCanonicalOther(std::string& out, const canon::Record& record) {
  json::Writer w;
  Status written = record.write ? record.write(w) : Error("no writer for the value");
  if (written) return written->withContext(strf("hash: unsupported type %s", record.typeName));
  std::string text = w.take();
  VESK_RETURN_IF_ERROR(checkOneValue(text));
  return writeCheckedText(out, text);
}

Status writeCanonical(std::string& out, const json::Value& v) {
  switch (v.kind) {
    case json::Kind::Null:
      out += "null";
      return std::nullopt;
    case json::Kind::Bool:
      writeBool(out, v.boolean);
      return std::nullopt;
    case json::Kind::Number:
      return writeJSONNumber(out, v.text);
    case json::Kind::String:
      writeCanonicalString(out, v.text);
      return std::nullopt;
    case json::Kind::Array:
      out.push_back('[');
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (auto err = writeCanonical(out, v.items[i])) return err;
      }
      out.push_back(']');
      return std::nullopt;
    case json::Kind::Object:
      return writeMembers(out, v.members,
                          [](const json::Member& m) -> const std::string& { return m.name; });
  }
  return std::nullopt;
}

Status writeCanonical(std::string& out, const canon::Value& v) {
  struct Visit {
    std::string& out;
    Status operator()(std::monostate) {
      out += "null";
      return std::nullopt;
    }
    Status operator()(bool b) {
      writeBool(out, b);
      return std::nullopt;
    }
    Status operator()(const std::string& s) {
      writeCanonicalString(out, s);
      return std::nullopt;
    }
    Status operator()(const canon::NumberText& n) { return writeNumber(out, n); }
    Status operator()(int64_t i) {
      writeSignedInt(out, i);
      return std::nullopt;
    }
    Status operator()(uint64_t u) {
      writeUnsignedInt(out, u);
      return std::nullopt;
    }
    Status operator()(double d) { return writeFloat(out, d); }
    Status operator()(const Time& t) {
      writeCanonicalTime(out, t);
      return std::nullopt;
    }
    Status operator()(const canon::RawJSON& r) { return writeRawMessage(out, r.text); }
    Status operator()(const canon::List& l) { return writeCanonicalSlice(out, l); }
    Status operator()(const canon::Map& m) { return writeCanonicalMap(out, m); }
    Status operator()(const canon::Record& r) { return writeCanonicalOther(out, r); }
  };
  return std::visit(Visit{out}, v.data);
}

Expected<std::string> CanonicalJSON(const canon::Value& v) {
  std::string out;
  VESK_RETURN_IF_ERROR(writeCanonical(out, v));
  return out;
}

Expected<std::string> CanonicalJSON(const json::Value& v) {
  std::string out;
  // The canonical text is rarely longer than the text the value was read from.
  out.reserve(v.raw.size());
  VESK_RETURN_IF_ERROR(writeCanonical(out, v));
  return out;
}

}  // namespace vesk::hash
