// Strict JSON decoding of disclosed files and sidecar lines: one token at a time, so that the
// first fault in document order is the one reported.

#include <set>

#include "evaluation/intake.h"
#include "util/text.h"

namespace vesk::evaluation {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A cursor over JSON text that checks the structure token by token.
class strictWalker {
 public:
  explicit strictWalker(std::string_view s) : s_(s) {}

  // Checks one value whose container sits at depth.
  Status walk(int depth) {
    ++depth;
    if (depth > maxDisclosureDepth) return Error("JSON nesting exceeds disclosure limit");
    skipSpace();
    if (atEnd()) return Error(ErrEOF);
    char c = s_[pos_];
    if (c == '}' || c == ']') return Error("unexpected JSON delimiter");
    if (c == '{') return walkObject(depth);
    if (c == '[') return walkArray(depth);
    return scalar(nullptr);
  }

  // After the first value: only white space may follow.
  bool onlySpaceLeft() {
    skipSpace();
    return atEnd();
  }

 private:
  Status walkObject(int depth) {
    ++pos_;  // '{'
    std::set<std::string> keys;
    bool first = true;
    for (;;) {
      skipSpace();
      if (atEnd() || s_[pos_] == '}') break;
      if (!first) {
        if (s_[pos_] != ',') return syntax("after object key:value pair");
        ++pos_;
        skipSpace();
        if (atEnd()) return Error(ErrEOF);
      }
      first = false;
      if (s_[pos_] != '"') return syntax("looking for beginning of object key string");
      std::string key;
      if (auto err = scalar(&key)) return err;
      if (!keys.insert(key).second) return Error("duplicate or invalid JSON key: " + key);
      skipSpace();
      if (atEnd()) return Error(ErrEOF);
      if (s_[pos_] != ':') return syntax("after object key");
      ++pos_;
      if (auto err = walk(depth)) return err;
    }
    return closing('}', "after object key:value pair");
  }

  Status walkArray(int depth) {
    ++pos_;  // '['
    bool first = true;
    for (;;) {
      skipSpace();
      if (atEnd() || s_[pos_] == ']') break;
      if (!first) {
        if (s_[pos_] != ',') return syntax("after array element");
        ++pos_;
      }
      first = false;
      if (auto err = walk(depth)) return err;
    }
    return closing(']', "after array element");
  }

  Status closing(char want, std::string_view context) {
    skipSpace();
    if (atEnd()) return Error(ErrEOF);
    if (s_[pos_] != want) return syntax(context);
    ++pos_;
    return std::nullopt;
  }

  // Reads a string, number or literal; the decoded text of a string goes to str when given.
  Status scalar(std::string* str) {
    char c = s_[pos_];
    bool ok = c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
    if (!ok) return syntax("looking for beginning of value");
    json::Cursor r(s_.substr(pos_), 1);
    auto v = json::readValue(r);
    if (!v) return v.error();
    if (str) *str = std::move(v->text);
    pos_ += r.offset();
    return std::nullopt;
  }

  Error syntax(std::string_view context) const { return json::invalidCharacter(s_, pos_, context); }

  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }
  bool atEnd() const { return pos_ >= s_.size(); }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

Expected<json::Value> decodeStrict(std::string_view raw) {
  strictWalker w(raw);
  VESK_RETURN_IF_ERROR(w.walk(0));
  if (!w.onlySpaceLeft()) return Error("trailing JSON data");
  return json::parse(raw);
}

Status decodeRawMap(const json::Value& v, RawMap& out) {
  out.clear();
  if (v.isNull()) return std::nullopt;
  if (v.kind != json::Kind::Object) {
    return Error("cannot decode JSON " + std::string(json::kindName(v.kind)) +
                 " into an object of raw values");
  }
  for (const json::Member& m : v.members) out[m.name] = std::string(m.value.raw);
  return std::nullopt;
}

Status decodeUnique(std::string_view raw, RawMap& out) {
  auto v = decodeStrict(raw);
  if (!v) return v.error();
  return decodeRawMap(*v, out);
}

}  // namespace vesk::evaluation
