// Strict JSON reading of disclosed files and sidecar lines, one token at a time on the JSON
// cursor, so that the first fault in document order is the one reported.

#include "evaluation/strict.h"

#include <functional>

namespace vesk::evaluation {

// Readies the set for another object. The decoded strings stay for reuse, and only their count
// returns to 0. Without a table, contains compares name by name.
void keySet::clear(bool check) {
  check_ = check;
  members_ = 0;
  names_.clear();
  decodedUsed_ = 0;
  table_.clear();
}

bool keySet::contains(std::string_view name) const {
  if (table_.empty()) {
    for (std::string_view n : names_) {
      if (n == name) return true;
    }
    return false;
  }
  // The size is a power of two (64, 128, ...), so the mask stands in for a remainder. A slot holds
  // a name's position plus one, and 0 means free; free slots remain, so the probe ends.
  const size_t mask = table_.size() - 1;
  for (size_t h = std::hash<std::string_view>()(name) & mask; table_[h] != 0; h = (h + 1) & mask) {
    if (names_[table_[h] - 1] == name) return true;
  }
  return false;
}

void keySet::index(uint32_t n) {
  const size_t mask = table_.size() - 1;
  size_t h = std::hash<std::string_view>()(names_[n]) & mask;
  while (table_[h] != 0) h = (h + 1) & mask;
  table_[h] = n + 1;
}

Status keySet::add(const json::StringToken& token, std::string_view& name) {
  if (token.plain()) {
    name = token.body;
  } else {
    if (decodedUsed_ == decoded_.size()) decoded_.emplace_back();
    std::string& d = decoded_[decodedUsed_++];
    d.clear();
    json::appendDecoded(token, d);
    name = d;
  }
  ++members_;
  if (!check_) return std::nullopt;
  if (contains(name)) return Error("duplicate or invalid JSON key: " + std::string(name));
  names_.push_back(name);
  // The table stays at most half full: it doubles, and is filled anew, when it would be more.
  if (names_.size() > kLinear && names_.size() * 2 > table_.size()) {
    // With 64 slots, the 33rd name makes 66 > 64 and doubles them to 128. The new name is in
    // names_ already, so the refill enters it too.
    table_.assign(std::max<size_t>(64, table_.size() * 2), 0);
    for (uint32_t n = 0; n < names_.size(); ++n) index(n);
  } else if (!table_.empty()) {
    index(static_cast<uint32_t>(names_.size() - 1));
  }
  return std::nullopt;
}

// Comes before each value is read. Depth 128 passes and 129 fails, which also bounds the recursion
// of value. A closing delimiter where a value should stand gets its own message.
Status strictReader::at(int depth) {
  if (depth > maxDisclosureDepth) return Error("JSON nesting exceeds disclosure limit");
  if (c_.atEnd()) return Error(ErrEOF);
  const char ch = c_.text()[c_.offset()];
  if (ch == '}' || ch == ']') return Error("unexpected JSON delimiter");
  return std::nullopt;
}

Status strictReader::value(int depth, std::string_view* raw) {
  VESK_RETURN_IF_ERROR(at(depth));
  // White space before the value is already passed, so for {"a": [1, 2] } the raw text of the
  // member is "[1, 2]".
  const size_t start = c_.offset();
  const auto kind = c_.peek();
  if (kind == json::Kind::Object) {
    VESK_RETURN_IF_ERROR(enterObject());
    std::string_view name;
    for (;;) {
      auto more = nextMember(name);
      if (!more) return more.error();
      if (!*more) break;
      VESK_RETURN_IF_ERROR(value(depth + 1));
    }
  } else if (kind == json::Kind::Array) {
    VESK_RETURN_IF_ERROR(c_.enterArray());
    for (;;) {
      auto more = nextElement();
      if (!more) return more.error();
      if (!*more) break;
      VESK_RETURN_IF_ERROR(value(depth + 1));
    }
  } else {
    // A scalar, or a byte that begins no value: the cursor reads or refuses it.
    VESK_RETURN_IF_ERROR(c_.skipValue());
  }
  if (raw) *raw = c_.text().substr(start, c_.offset() - start);
  return std::nullopt;
}

std::deque<keySet>& strictReader::keys() {
  if (!keys_) {
    own_ = std::make_unique<std::deque<keySet>>();
    keys_ = own_.get();
  }
  return *keys_;
}

// Each depth has one set, used again by the next object there: without the clear,
// [{"a":1},{"a":2}] would be refused for a repeated name. Growing the deque at its end leaves the
// sets of enclosing objects in place.
Status strictReader::enterObject(bool checkNames) {
  VESK_RETURN_IF_ERROR(c_.enterObject());
  const size_t d = static_cast<size_t>(c_.depth());
  std::deque<keySet>& open = keys();
  if (open.size() <= d) open.resize(d + 1);
  open[d].clear(checkNames);
  return std::nullopt;
}

Expected<bool> strictReader::nextMember(std::string_view& name) {
  keySet& keys = (*keys_)[static_cast<size_t>(c_.depth())];
  if (c_.atEnd()) return Error(ErrEOF);
  json::StringToken token;
  auto more = c_.nextMember(token);
  if (!more) return memberFault(more.error(), keys);
  if (!*more) return false;
  VESK_RETURN_IF_ERROR(keys.add(token, name));
  return true;
}

Error strictReader::memberFault(Error err, keySet& keys) {
  // The step starts at a comma unless it is the object's first; past it, a name is read again
  // on its own to see how far the step got.
  std::string_view rest = c_.text().substr(c_.offset());
  if (!keys.first()) {
    if (rest.empty() || rest.front() != ',') return err;
    rest.remove_prefix(1);
  }
  json::Cursor after(rest);
  if (after.atEnd()) return Error(ErrEOF);
  json::StringToken token;
  if (after.readString(token)) return err;
  std::string_view name;
  // The name is readable, so the fault lies after it and a repeat comes first in the document:
  // {"a":1,"a"} reports the duplicate, not the missing colon.
  if (auto dup = keys.add(token, name)) return *dup;
  if (after.atEnd()) return Error(ErrEOF);
  return err;
}

Expected<bool> strictReader::nextElement() {
  if (c_.atEnd()) return Error(ErrEOF);
  return c_.nextElement();
}

Status strictReader::finish() {
  if (!c_.atEnd()) return Error("trailing JSON data");
  return std::nullopt;
}

Status decodeUnique(std::string_view raw, RawMap& out) {
  out.clear();
  strictReader r(raw);
  VESK_RETURN_IF_ERROR(r.at(1));
  const auto kind = r.cursor().peek();
  if (kind != json::Kind::Object) {
    // A value of another kind is still read to its end, so a fault in or after it is reported
    // ahead of the wrong kind.
    VESK_RETURN_IF_ERROR(r.value(1));
    VESK_RETURN_IF_ERROR(r.finish());
    if (kind == json::Kind::Null) return std::nullopt;
    return Error("cannot decode JSON " + std::string(json::kindName(*kind)) +
                 " into an object of raw values");
  }
  VESK_RETURN_IF_ERROR(r.enterObject());
  std::string_view name;
  for (;;) {
    auto more = r.nextMember(name);
    if (!more) return more.error();
    if (!*more) break;
    std::string_view text;
    VESK_RETURN_IF_ERROR(r.value(2, &text));
    // The name is still good here, since objects inside the value use the sets of greater depths.
    out.emplace(std::string(name), text);
  }
  return r.finish();
}

}  // namespace vesk::evaluation
