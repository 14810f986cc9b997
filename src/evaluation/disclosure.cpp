#include "evaluation/disclosure.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "evaluation/disclosure_reads.h"
#include "evaluation/intake.h"
#include "evaluation/records.h"
#include "evaluation/strict.h"
#include "hash/digest.h"
#include "hash/ed25519.h"
#include "json/decode.h"
#include "json/value.h"
#include "model/export.h"
#include "verifier/keys.h"
#include "verifier/verify.h"

namespace vesk::evaluation {

const std::string_view* fileDigests::find(std::string_view name) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const entry& e, std::string_view n) { return e.name < n; });
  return it != entries.end() && it->name == name ? &it->digest : nullptr;
}

const std::vector<std::string>& Files() {
  static const std::vector<std::string> files = {
      "cases.json",
      "configuration.json",
      "dependencies.lock",
      "execution-plan.json",
      "http-transcript.json",
      "limits.json",
      "provider-calls.json",
      "results.json",
      "evidence/MANIFEST.json",
      "evidence/SHA256SUMS",
      "evidence/export.jsonl",
      "evidence/ledger.pub",
      "evidence/records.jsonl",
  };
  return files;
}

bool sameSet(const std::vector<std::string>& values, const std::vector<std::string>& expected) {
  std::set<std::string_view> want(expected.begin(), expected.end());
  if (values.size() != want.size()) return false;
  std::set<std::string_view> seen;
  for (const std::string& v : values) {
    if (!want.count(v) || !seen.insert(v).second) return false;
  }
  return true;
}

bool validProvider(std::string_view provider) {
  constexpr std::string_view prefix = "vesk.local-provider/";
  if (provider.substr(0, prefix.size()) != prefix) return false;
  std::string_view version = provider.substr(prefix.size());
  if (version.empty() || version[0] < '1' || version[0] > '9') return false;
  return std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

constexpr std::string_view kLedgerKeyFile = "evidence/ledger.pub";

using json::DecodeState;
using json::Kind;

// Reads the value at depth strictly into a value that holds only what a field decoder looks at:
// a scalar whole, an array or object only as its kind.
Status shallowValue(strictReader& r, int depth, json::Value& out) {
  VESK_RETURN_IF_ERROR(r.at(depth));
  const auto kind = r.cursor().peek();
  if (kind == Kind::Object || kind == Kind::Array) {
    out = json::Value();
    out.kind = *kind;
    return r.value(depth);
  }
  auto v = json::readValue(r.cursor());
  if (!v) return v.error();
  out = std::move(*v);
  return std::nullopt;
}

// Reads the start of the value at depth for a field of a container type: true with the cursor at
// a value of kind want, not yet entered; otherwise the value is read, and false comes after a
// null empties the field (clear) or another kind is refused ("cannot decode JSON <kind> into
// field <field> of type <type>").
template <typename Clear>
Expected<bool> containerField(strictReader& r, int depth, Kind want, std::string_view type,
                              std::string_view field, DecodeState& st, Clear&& clear) {
  VESK_RETURN_IF_ERROR(r.at(depth));
  const auto kind = r.cursor().peek();
  if (kind == want) return true;
  VESK_RETURN_IF_ERROR(r.value(depth));
  if (kind == Kind::Null) {
    clear();
  } else {
    st.fail(json::fieldTypeError(*kind, field, type));
  }
  return false;
}

// Reads the value at depth into the manifest's digests by name: null empties them, an object's
// members are added one by one (a null member value adds nothing over an earlier one). Names are
// put in order, and a name given again keeps its last value, by sortDigests.
Status decodeDigests(strictReader& r, int depth, fileDigests& out, DecodeState& st,
                     std::string_view field) {
  auto open = containerField(r, depth, Kind::Object, "map of strings", field, st,
                             [&] { out.entries.clear(); });
  if (!open || !*open) return open ? Status() : open.error();
  VESK_RETURN_IF_ERROR(r.enterObject());
  std::string_view name;
  json::StringToken token;
  for (;;) {
    auto more = r.nextMember(name);
    if (!more) return more.error();
    if (!*more) return std::nullopt;
    // A plain name is a view of the text; a decoded one lives in the reader only for a while.
    const bool plainName = name.data() >= r.text().data() &&
                           name.data() + name.size() <= r.text().data() + r.text().size();
    fileDigests::entry e{plainName ? name : std::string_view(out.decoded.emplace_back(name)), {}};
    VESK_RETURN_IF_ERROR(r.at(depth + 1));
    const auto valueKind = r.cursor().peek();
    if (valueKind == Kind::String) {
      VESK_RETURN_IF_ERROR(r.cursor().readString(token));
      if (token.plain()) {
        e.digest = token.body;
      } else {
        std::string& d = out.decoded.emplace_back();
        json::appendDecoded(token, d);
        e.digest = d;
      }
    } else {
      // Not a string: null leaves the digest as it was, anything else is refused as the field
      // decoders refuse it.
      json::Value v;
      VESK_RETURN_IF_ERROR(shallowValue(r, depth + 1, v));
      std::string ignored;
      decodeString(v, ignored, st, field);
    }
    out.entries.push_back(e);
  }
}

// Puts the digests in byte order of names; of a name given more than once, the last digest
// given stays (an empty one when none was).
void sortDigests(fileDigests& f) {
  using entry = fileDigests::entry;
  std::stable_sort(f.entries.begin(), f.entries.end(),
                   [](const entry& a, const entry& b) { return a.name < b.name; });
  size_t kept = 0;
  for (size_t k = 0; k < f.entries.size(); ++k) {
    const entry& e = f.entries[k];
    if (kept > 0 && f.entries[kept - 1].name == e.name) {
      if (e.digest.data() != nullptr) f.entries[kept - 1].digest = e.digest;
      continue;
    }
    f.entries[kept++] = e;
  }
  f.entries.resize(kept);
  for (entry& e : f.entries) {
    if (e.digest.data() == nullptr) e.digest = std::string_view("", 0);
  }
}

// Reads the value at depth into a field of type list of strings: null empties it, an array's
// elements replace it.
Status decodeStringList(strictReader& r, int depth, std::vector<std::string>& out, DecodeState& st,
                        std::string_view field) {
  auto open =
      containerField(r, depth, Kind::Array, "list of strings", field, st, [&] { out.clear(); });
  if (!open || !*open) return open ? Status() : open.error();
  VESK_RETURN_IF_ERROR(r.cursor().enterArray());
  out.clear();
  json::Value v;
  for (;;) {
    auto more = r.nextElement();
    if (!more) return more.error();
    if (!*more) return std::nullopt;
    VESK_RETURN_IF_ERROR(shallowValue(r, depth + 1, v));
    decodeString(v, out.emplace_back(), st, field);
  }
}

// Reads the value at depth into a string field.
Status decodeStringField(strictReader& r, int depth, std::string& out, DecodeState& st,
                         std::string_view field) {
  json::Value v;
  VESK_RETURN_IF_ERROR(shallowValue(r, depth, v));
  decodeString(v, out, st, field);
  return std::nullopt;
}

// Decodes the text strictly into a record as it is read: member names matched without regard
// to case, unknown members checked and passed over. A fault of the text comes before any
// refusal of a value, wherever each stands.
template <size_t N, typename Fn>
Status decodeRecord(std::string_view raw, const std::array<std::string_view, N>& fields,
                    std::string_view typeName, Fn&& decodeField) {
  strictReader r(raw);
  VESK_RETURN_IF_ERROR(r.at(1));
  const auto kind = r.cursor().peek();
  if (kind != Kind::Object) {
    VESK_RETURN_IF_ERROR(r.value(1));
    VESK_RETURN_IF_ERROR(r.finish());
    if (kind == Kind::Null) return std::nullopt;
    return Error("cannot decode JSON " + std::string(json::kindName(*kind)) + " into " +
                 std::string(typeName));
  }
  VESK_RETURN_IF_ERROR(r.enterObject());
  DecodeState st;
  std::string_view name;
  for (;;) {
    auto more = r.nextMember(name);
    if (!more) return more.error();
    if (!*more) break;
    const int k = json::matchField(name, fields);
    VESK_RETURN_IF_ERROR(k >= 0 ? decodeField(k, r, st) : r.value(2));
  }
  VESK_RETURN_IF_ERROR(r.finish());
  if (st.first) return *st.first;
  return std::nullopt;
}

Status decodeManifest(std::string_view raw, manifest& out) {
  static const std::array<std::string_view, 4> fields = {"schema", "suite_version", "provider",
                                                         "files"};
  VESK_RETURN_IF_ERROR(
      decodeRecord(raw, fields, "manifest", [&](int k, strictReader& r, DecodeState& st) {
        switch (k) {
          case 0:
            return decodeStringField(r, 2, out.Schema, st, "schema");
          case 1:
            return decodeStringField(r, 2, out.SuiteVersion, st, "suite_version");
          case 2:
            return decodeStringField(r, 2, out.Provider, st, "provider");
          default:
            return decodeDigests(r, 2, out.Files, st, "files");
        }
      }));
  sortDigests(out.Files);
  return std::nullopt;
}

Status decodeDisclosure(std::string_view raw, Disclosure& out) {
  static const std::array<std::string_view, 3> fields = {"schema", "included", "omitted"};
  return decodeRecord(raw, fields, "disclosure", [&](int k, strictReader& r, DecodeState& st) {
    switch (k) {
      case 0:
        return decodeStringField(r, 2, out.Schema, st, "schema");
      case 1:
        return decodeStringList(r, 2, out.Included, st, "included");
      default:
        return decodeStringList(r, 2, out.Omitted, st, "omitted");
    }
  });
}

Status decodeProvider(std::string_view raw, std::string& provider) {
  static const std::array<std::string_view, 1> fields = {"provider"};
  return decodeRecord(raw, fields, "configuration", [&](int, strictReader& r, DecodeState& st) {
    return decodeStringField(r, 2, provider, st, "provider");
  });
}

std::string bracketList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out += ' ';
    out += items[k];
  }
  return out + "]";
}

}  // namespace

Expected<EvaluationResult> Verify(std::string_view dir, const Bytes& pin,
                                  const VerifyOptions& options) {
  return verifyReading(dir, pin, options, readRegular);
}

Expected<EvaluationResult> verifyReading(std::string_view dir, const Bytes& pin,
                                         const VerifyOptions& options, const ArtifactReader& read) {
  auto manifestRaw = read(dir, "evaluation.json");
  if (!manifestRaw) return manifestRaw.error();
  manifest m;
  if (auto err = decodeManifest(*manifestRaw, m)) return err->withContext("evaluation manifest");
  if (m.Schema != kEvaluationSchema || m.SuiteVersion.empty() || m.Files.empty()) {
    return Error("unsupported or empty evaluation manifest");
  }
  for (const auto& [name, digest] : m.Files.entries) {
    if (!safePath(name) || !validHash(digest)) {
      return Error("invalid signed artifact path/hash: " + quote(name));
    }
  }

  auto keyText = read(dir, kLedgerKeyFile);
  if (!keyText) return keyText.error();
  auto key = ParsePublicKey(*keyText);
  if (!key) return key.error();
  if (!pin.empty() && pin != *key) return Error("trusted key differs from bundled evaluation key");

  auto sigText = read(dir, "evaluation.sig");
  if (!sigText) return sigText.error();
  auto sig = hexDecode(trimSpace(*sigText));
  std::string message = std::string(kEvaluationSchema) + "\n" + *manifestRaw;
  if (!sig || !ed25519Verify(*key, message, *sig)) {
    return Error("evaluation manifest signature failed");
  }

  auto disclosureRaw = read(dir, "disclosure.json");
  if (!disclosureRaw) return disclosureRaw.error();
  Disclosure d;
  VESK_RETURN_IF_ERROR(decodeDisclosure(*disclosureRaw, d));
  if (d.Schema != kDisclosureSchema || !sameSet(d.Included, Files())) {
    return Error("disclosed files must match the fixed evidence-only profile");
  }
  std::set<std::string> profile(Files().begin(), Files().end());
  std::vector<std::string> withheld;
  for (const auto& [name, digest] : m.Files.entries) {
    if (!profile.count(std::string(name))) withheld.emplace_back(name);
  }
  if (!sameSet(d.Omitted, withheld)) {
    return Error("omission list differs from original signed manifest");
  }

  std::set<std::string> expected = profile;
  expected.insert({"evaluation.json", "evaluation.sig", "disclosure.json"});
  VESK_RETURN_IF_ERROR(exactInventory(dir, expected));

  // Each artifact is read once: the bytes whose digests the signed manifest vouches for are the
  // bytes parsed and verified below, so a file changed after its digest was checked is never seen.
  // The ledger key was read, and parsed, above; it is checked as it was read. Of the others, only
  // the ones used afterwards are kept.
  std::string configRaw, exportRaw, recordsRaw;
  const std::map<std::string_view, std::string*> usedLater = {
      {"configuration.json", &configRaw},
      {"evidence/export.jsonl", &exportRaw},
      {"evidence/records.jsonl", &recordsRaw},
  };
  for (const std::string& name : Files()) {
    std::string data;
    if (name == kLedgerKeyFile) {
      data = std::move(*keyText);
    } else {
      auto got = read(dir, name);
      if (!got) return got.error();
      data = std::move(*got);
    }
    const std::string_view* found = m.Files.find(name);
    std::string_view want = found ? *found : std::string_view();
    if (hash::SHA256Hex(data) != want) return Error("disclosed artifact hash mismatch: " + name);
    auto slot = usedLater.find(name);
    if (slot != usedLater.end()) *slot->second = std::move(data);
  }

  std::string configProvider;
  if (auto err = decodeProvider(configRaw, configProvider)) {
    return err->withContext("configuration metadata");
  }
  if (!validProvider(m.Provider) || configProvider != m.Provider) {
    return Error("simulator provider metadata mismatch or invalid version");
  }

  // The export is decoded once: what binding the sidecar needs is gathered as it is verified.
  ExportFacts facts(recordsRaw);
  veskverify::ExportResult res = verifyExportData(exportRaw, *key, options, kHelperThreadDefault,
                                                  &facts.entryObserver(), &facts.headerObserver());
  if (!res.OK) return Error("export verification failed: " + bracketList(res.Errors));
  if (res.Schema != kSchemaV3) return Error("external evaluation profile requires a v3 export");

  auto count = VerifyRecords(facts, recordsRaw);
  if (!count) return count.error();

  EvaluationResult out;
  out.Verdict = IntegrityHeadline(res);
  out.Provider = m.Provider;
  out.DisclosedArtifactCount = Files().size();
  out.OmittedArtifacts = d.Omitted;
  std::sort(out.OmittedArtifacts.begin(), out.OmittedArtifacts.end());
  out.SignerKeyPinned = !pin.empty();
  out.ResealedRecordCount = *count;
  out.IndependentAttestation = res.IndependentAttestation();
  out.Export = std::move(res);
  return out;
}

}  // namespace vesk::evaluation
