#include "verifier/witness_text.h"

#include <string>
#include <vector>

#include "json/value.h"

namespace vesk {
namespace {

// The members of an object known to be valid JSON, one at a time: each member's name as written
// (quotation marks and escapes included) and its value's text.
class Members {
 public:
  explicit Members(std::string_view object) : members_(object) {}
  // Reads the next member; false after the last.
  bool next(std::string_view& name, std::string_view& value) {
    json::StringToken t;
    if (!members_.next(t, value)) return false;
    name = t.written();
    return true;
  }

 private:
  json::CheckedMembers members_;
};

using Elements = json::CheckedElements;

// An element that changes nothing of the witness it is decoded over and is never refused: null,
// or an object without members.
bool leavesWitness(std::string_view element) {
  if (element == "null") return true;
  if (element.front() != '{') return false;
  json::Cursor c(element);
  json::StringToken name;
  if (c.enterObject()) return false;
  auto more = c.nextMember(name);
  return more.ok() && !*more;
}

// Decodes small lines made to ask the line decoder one question each, so that the answers follow
// its rules exactly: which member names it takes for the witnesses, which elements it refuses,
// and what a witness decodes to.
class Probe {
 public:
  // True when the decoder reads a member of this name (as written) as the witnesses.
  bool namesWitnesses(std::string_view name) {
    text_.assign("{").append(name).append(":[{}]}");
    return decode().Witnesses.size() == 1;
  }
  // True when the decoder refuses this element of a witnesses member of this name.
  bool refuses(std::string_view name, std::string_view element) {
    text_.assign("{").append(name).append(":[").append(element).append("]}");
    decode();
    return found_.firstErr.has_value();
  }
  // Starts a line of witnesses members of one element each, decoded over one another.
  void start() { text_.assign("{"); }
  void add(std::string_view name, std::string_view element) {
    if (text_.size() > 1) text_ += ',';
    text_.append(name).append(":[").append(element).append("]");
  }
  // The witness the members added since start decode to.
  const WitnessView& witness() {
    text_ += '}';
    const exportLine& l = decode();
    VESK_CHECK(l.Witnesses.size() == 1);
    return l.Witnesses.front();
  }

 private:
  const exportLine& decode() {
    clearExportLine(line_);
    found_.clear();
    VESK_CHECK(!decodeExportLineText(text_, line_, found_));
    return line_;
  }

  std::string text_;
  exportLine line_;
  lineDecoding found_;
};

// One member of a line that the decoder reads as the witnesses: an array, or null.
struct witnessMember {
  std::string name;  // as written
  size_t value = 0;  // where its text starts in the kept text
  size_t size = 0;
  bool null = false;
  size_t count = 0;  // elements of an array
};

class KeptWitnesses : public WitnessText {
 public:
  std::string text;  // the witnesses members' values, one after the other
  std::vector<witnessMember> members;

  // Repeated members are decoded over one another as the decoder does: an array decodes its
  // elements over those left at the same places and then sets the length, and null empties it.
  // So the witness at j is what the elements at j of the last members that reach that far decode
  // to, one over the other; elements that change nothing are not decoded at all.
  void forEach(const std::function<void(size_t, const WitnessView&)>& each) const override {
    if (members.empty() || members.back().null) return;
    std::vector<Elements> cursors;
    cursors.reserve(members.size());
    for (const witnessMember& m : members) {
      cursors.emplace_back(m.null ? std::string_view("[]") : value(m));
    }
    std::vector<std::string_view> at(members.size());
    Probe probe;
    const WitnessView none;
    for (size_t j = 0; j < members.back().count; ++j) {
      for (size_t m = 0; m < members.size(); ++m) {
        if (!members[m].null && j < members[m].count) VESK_CHECK(cursors[m].next(at[m]));
      }
      size_t first = members.size();
      while (first > 0 && !members[first - 1].null && members[first - 1].count > j) --first;
      bool unchanged = true;
      for (size_t m = first; m < members.size() && unchanged; ++m) {
        unchanged = leavesWitness(at[m]);
      }
      if (unchanged) {
        each(j, none);
        continue;
      }
      probe.start();
      for (size_t m = first; m < members.size(); ++m) probe.add(members[m].name, at[m]);
      each(j, probe.witness());
    }
  }

 private:
  std::string_view value(const witnessMember& m) const {
    return std::string_view(text).substr(m.value, m.size);
  }
};

}  // namespace

Status decodeLongLine(std::string_view line, exportLine& l, lineDecoding& out,
                      std::shared_ptr<const WitnessText>& witnesses) {
  witnesses.reset();
  // The decoder's error for a line that is not JSON is the JSON reader's, found without decoding.
  if (auto err = json::validate(line)) return err;
  if (line.front() != '{') return decodeExportLineText(line, l, out);

  // The line is decoded with each witnesses array cut down to its first refused element, if any:
  // that gives the same fields, and the same first refusal in the same place, without a decoded
  // witness per element.
  auto kept = std::make_shared<KeptWitnesses>();
  Probe probe;
  std::string reduced;
  size_t copied = 0;
  std::string_view lastName;
  bool lastNamesWitnesses = false;
  Members members(line);
  std::string_view name, value;
  while (members.next(name, value)) {
    if (value.front() != '[' && value != "null") continue;
    if (lastName.data() == nullptr || name != lastName) {
      lastName = name;
      lastNamesWitnesses = probe.namesWitnesses(name);
    }
    if (!lastNamesWitnesses) continue;
    witnessMember m{std::string(name), kept->text.size(), value.size(), value == "null", 0};
    kept->text += value;
    if (!m.null) {
      Elements elements(value);
      std::string_view element, refused;
      while (elements.next(element)) {
        ++m.count;
        if (refused.empty() && !leavesWitness(element) && probe.refuses(name, element)) {
          refused = element;
        }
      }
      const size_t at = static_cast<size_t>(value.data() - line.data());
      reduced.append(line.substr(copied, at - copied)).append("[").append(refused).append("]");
      copied = at + value.size();
    }
    kept->members.push_back(std::move(m));
  }
  if (kept->members.empty()) return decodeExportLineText(line, l, out);
  reduced.append(line.substr(copied));
  // Cannot fail: every part put in place of an array is itself valid JSON.
  VESK_CHECK(!decodeExportLineText(reduced, l, out));
  // The entry's texts and times are views of the reduced copy, gone on return.
  ownEntryTexts(l);
  out.times = {};
  l.Witnesses.clear();
  witnesses = std::move(kept);
  return std::nullopt;
}

}  // namespace vesk
