#pragma once
// The strict rules of disclosed files and sidecar lines, layered on the one JSON cursor: names
// compared exactly and unique within their object, no value deeper than the disclosure limit, no
// stray closing delimiter, and the end of the text where a value or a member should start
// reported as end of input (ErrEOF). Nothing is built: values are read, skipped or handed back as
// views of the text.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/intake.h"
#include "json/cursor.h"

namespace vesk::evaluation {

// The names of one object read so far, each decoded, for the check that none repeats.
class keySet {
 public:
  // Starts a new object; with check false its names are only decoded, for a caller that keeps
  // them apart itself.
  void clear(bool check = true);
  // No member stepped to yet.
  bool first() const { return members_ == 0; }
  // Adds the name of a member; refuses one the object already has ("duplicate or invalid JSON
  // key: <name>"). name is its decoded text, valid while the set holds it.
  Status add(const json::StringToken& token, std::string_view& name);

 private:
  // Linear search below this many names; a hash table of name numbers from there on.
  static constexpr size_t kLinear = 16;
  bool contains(std::string_view name) const;
  void index(uint32_t n);

  bool check_ = true;
  size_t members_ = 0;
  std::vector<std::string_view> names_;
  std::deque<std::string> decoded_;  // names that needed decoding
  size_t decodedUsed_ = 0;
  std::vector<uint32_t> table_;  // name number + 1, or 0 for a free slot
};

// A strict reader over one text: the cursor's vocabulary with the strict rules on top. Every
// read leaves the first fault in document order; after a failure the reader is not used again.
class strictReader {
 public:
  // keys, when given, is storage for the names of open objects that outlives the reader, so
  // that a caller reading many texts reuses it.
  explicit strictReader(std::string_view text, std::deque<keySet>* keys = nullptr)
      : c_(text, maxDisclosureDepth), keys_(keys) {}
  strictReader(const strictReader&) = delete;
  strictReader& operator=(const strictReader&) = delete;

  json::Cursor& cursor() { return c_; }
  std::string_view text() const { return c_.text(); }

  // Checks that a value of depth (the top-level value at 1) may start here: within the
  // disclosure limit, not the end of the text, not a closing delimiter. The cursor is left on
  // the value's first byte.
  Status at(int depth);
  // Reads and checks one value of any kind at depth; raw, when given, gets its text.
  Status value(int depth, std::string_view* raw = nullptr);
  // Opens the object at the cursor, a value already checked with at. With checkNames false the
  // caller keeps names from repeating itself (a reader that takes each name of a table once).
  Status enterObject(bool checkNames = true);
  // Steps to the next member of the object entered last (true, its decoded name, the cursor at
  // its value) or closes it (false). A name is checked for repeats before what follows it.
  Expected<bool> nextMember(std::string_view& name);
  // Steps to the next element of the array entered last, or closes it.
  Expected<bool> nextElement();
  // After the top-level value: "trailing JSON data" unless only white space is left.
  Status finish();

 private:
  // The message for a member step that failed with err at the cursor: a name the step read is
  // checked first, and the text ending where a name or colon should stand is end of input.
  Error memberFault(Error err, keySet& keys);

  // The names of the open objects, by depth: in the caller's storage, or in the reader's own,
  // made when the first object is entered.
  std::deque<keySet>& keys();

  json::Cursor c_;
  std::deque<keySet>* keys_;
  std::unique_ptr<std::deque<keySet>> own_;
};

}  // namespace vesk::evaluation
