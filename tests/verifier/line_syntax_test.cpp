// Lines are checked as JSON in the same pass that decodes them: broken variants of a line against
// the first fault a separate JSON checker finds, variants still JSON against the decoding rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "export_description.h"
#include "json/value.h"
#include "support/whole_export.h"
#include "verifier/loader.h"

namespace vesk {
namespace {

using namespace vesk::testing;

// The line that ChecksSyntaxWhileDecoding damages: every kind of value, nested objects and
// arrays, escapes, and a "sequence" of -0, which an unsigned field refuses.
const std::string kSyntaxLine =
    R"({"type":"anchor","head":{"index":2,"tree_size":3,"pre_anchor":false,"root_hash":"a\u00e9\n"},)"
    R"("witnesses":[{"witness_id":"w","signed_at":null},null],"extra":[1.5e-3,{"x":[true]}],)"
    R"("key_id":"k","sequence":-0,"timestamp":{"noop":true,"digest":"d"}})";

// What loading a variant of kSyntaxLine that is still JSON must give, worked out from the line's
// tree of values by the format's decoding rules for the members such a variant can hold (one
// byte inserted, replaced or removed cannot make a known key of another one): names matched
// without regard to ASCII case, unknown members passed over, a null leaving a field as it is
// (and removing a nested object or list), a repeated member decoded over the earlier one, the
// first refusal kept. What the model does not cover gives a text no load gives.
class SyntaxLineModel {
 public:
  std::string outcome(const json::Value& line) {
    if (line.kind == json::Kind::Null) return "malformed: line 2: missing type discriminator";
    if (line.kind != json::Kind::Object) {
      return "malformed: line 2: cannot decode JSON " + kind(line.kind) +
             " into an export line object";
    }
    std::string type;
    for (const auto& m : line.members) {
      if (named(m.name, "type")) string(m.value, type, "type");
    }
    if (refusal_) return "malformed: line 2: " + *refusal_;
    if (type.empty()) return "malformed: line 2: missing type discriminator";
    if (type == "header") return "malformed: line 2: duplicate header";
    if (type == "entry") return "not modelled: an entry line";
    if (type != "anchor") return "malformed: line 2: unknown line type " + quoted(type);
    AnchorView a;
    uint64_t sequence = 0;
    for (const auto& m : line.members) {
      const json::Value& v = m.value;
      if (named(m.name, "type")) {
        string(v, type, "type");
      } else if (named(m.name, "head")) {
        head(v, a.Head);
      } else if (named(m.name, "witnesses")) {
        witnesses(v, a.Witnesses);
      } else if (named(m.name, "key_id")) {
        string(v, a.KeyID, "key_id");
      } else if (named(m.name, "sequence")) {
        uint(v, sequence, "sequence");
      } else if (named(m.name, "timestamp")) {
        timestamp(v, a.Timestamp);
      }
    }
    if (refusal_) return "malformed: line 2: " + *refusal_;
    return kHeaderRecord + " " + describe(a);
  }

 private:
  static bool named(std::string_view name, std::string_view key) {
    if (name.size() != key.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != key[i]) return false;
    }
    return true;
  }
  static std::string kind(json::Kind k) {
    switch (k) {
      case json::Kind::Null:
        return "null";
      case json::Kind::Bool:
        return "bool";
      case json::Kind::Number:
        return "number";
      case json::Kind::String:
        return "string";
      case json::Kind::Array:
        return "array";
      case json::Kind::Object:
        return "object";
    }
    return "?";
  }
  // The text in double quotes with the escapes of a quoted string literal (ASCII only).
  static std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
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
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c >= 0x7f) return "not modelled: a type with " + show(s);
          out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }
  void refuse(std::string why) {
    if (!refusal_) refusal_ = std::move(why);
  }
  // The first refusal of a value of the wrong kind; true when the value is to be decoded.
  bool want(const json::Value& v, json::Kind k, std::string_view field, std::string_view type) {
    if (v.kind == json::Kind::Null) return false;
    if (v.kind != k) {
      refuse(mismatch(kind(v.kind), field, type));
      return false;
    }
    return true;
  }
  void string(const json::Value& v, std::string& out, std::string_view field) {
    if (want(v, json::Kind::String, field, "string")) out = v.text;
  }
  void boolean(const json::Value& v, bool& out, std::string_view field) {
    if (want(v, json::Kind::Bool, field, "bool")) out = v.boolean;
  }
  void uint(const json::Value& v, uint64_t& out, std::string_view field) {
    if (!want(v, json::Kind::Number, field, "uint64")) return;
    uint64_t n = 0;
    for (char c : v.text) {
      if (c < '0' || c > '9' || n > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
        return refuse(badNumber(v.text, field, "uint64"));
      }
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    out = n;
  }
  void time(const json::Value& v, std::string_view field) {
    if (v.kind != json::Kind::Null) refuse("not modelled: a date-time in " + std::string(field));
  }
  void head(const json::Value& v, TreeHead& h) {
    if (v.kind == json::Kind::Null) {
      h = TreeHead{};
      return;
    }
    if (!want(v, json::Kind::Object, "head", "object")) return;
    for (const auto& m : v.members) {
      if (named(m.name, "index")) uint(m.value, h.Index, "head.index");
      if (named(m.name, "tree_size")) uint(m.value, h.TreeSize, "head.tree_size");
      if (named(m.name, "pre_anchor")) boolean(m.value, h.PreAnchor, "head.pre_anchor");
      if (named(m.name, "root_hash")) string(m.value, h.RootHash, "head.root_hash");
    }
  }
  void witnesses(const json::Value& v, std::vector<WitnessView>& out) {
    if (v.kind == json::Kind::Null) {
      out.clear();
      return;
    }
    if (!want(v, json::Kind::Array, "witnesses", "array")) return;
    out.resize(std::max(out.size(), v.items.size()));
    for (size_t i = 0; i < v.items.size(); ++i) {
      const json::Value& item = v.items[i];
      if (!want(item, json::Kind::Object, "witnesses", "object")) continue;
      for (const auto& m : item.members) {
        if (named(m.name, "witness_id")) string(m.value, out[i].WitnessID, "witnesses.witness_id");
        if (named(m.name, "signed_at")) time(m.value, "witnesses.signed_at");
      }
    }
    out.resize(v.items.size());
  }
  void timestamp(const json::Value& v, std::optional<TimestampView>& out) {
    if (v.kind == json::Kind::Null) {
      out.reset();
      return;
    }
    if (!want(v, json::Kind::Object, "timestamp", "object")) return;
    if (!out) out.emplace();
    for (const auto& m : v.members) {
      if (named(m.name, "noop")) boolean(m.value, out->Noop, "timestamp.noop");
      if (named(m.name, "digest")) string(m.value, out->Digest, "timestamp.digest");
    }
  }

  std::optional<std::string> refusal_;
};

// Lines are checked as JSON in the same pass that decodes them: every broken variant of a line
// that touches each kind of value fails with the message for the first fault the reference
// checker finds, and every variant that is still JSON decodes as the decoding rules say.
TEST(LineDecoder, ChecksSyntaxWhileDecoding) {
  const std::string& line = kSyntaxLine;
  auto load = [](const std::string& l) {
    return outcome(LoadExportReader(kHeader + "\n" + l + "\n"));
  };
  // The line itself, and with the refused "sequence" made acceptable, written out by hand.
  EXPECT_EQ(load(line), "malformed: line 2: " + badNumber("-0", "sequence", "uint64"));
  std::string accepted = line;
  accepted.replace(accepted.find("-0"), 2, "0");
  const std::string acceptedRecord =
      R"(anchor{head{index=2 root_hash="a\xc3\xa9\x0a" tree_size=3} key_id="k" )"
      R"(timestamp{digest="d" noop=true} witnesses[{witness_id="w"} {}]})";
  EXPECT_EQ(load(accepted), kHeaderRecord + " " + acceptedRecord);
  // The model agrees with both.
  EXPECT_EQ(SyntaxLineModel().outcome(*json::parse(line)),
            "malformed: line 2: " + badNumber("-0", "sequence", "uint64"));
  EXPECT_EQ(SyntaxLineModel().outcome(*json::parse(accepted)),
            kHeaderRecord + " " + acceptedRecord);

  auto expected = [](const std::string& l) {
    std::string_view t = trimmed(l);
    if (t.empty()) return kHeaderRecord;  // a blank line is passed over
    if (auto msg = notJSON(t)) return "malformed: line 2: " + *msg;
    auto tree = json::parse(t);
    if (!tree) return "the reference accepts what the reader refuses: " + tree.error().message();
    return SyntaxLineModel().outcome(*tree);
  };
  const std::string damage[] = {"",  " ", "\"", ",", ":",  "}",   "]",
                                "{", "[", "0",  "x", "\\", "\x01"};
  size_t stillJSON = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    for (const std::string& d : damage) {
      for (bool replace : {false, true}) {
        if (replace && i == line.size()) continue;
        std::string bad = line.substr(0, i) + d + line.substr(replace ? i + 1 : i);
        if (!notJSON(bad)) ++stillJSON;
        EXPECT_EQ(load(bad), expected(bad)) << show(bad);
      }
    }
    const std::string prefix = line.substr(0, i);
    EXPECT_EQ(load(prefix), expected(prefix)) << show(prefix);
  }
  // Both kinds of variant were met.
  EXPECT_GT(stillJSON, 0u);
}

}  // namespace
}  // namespace vesk
