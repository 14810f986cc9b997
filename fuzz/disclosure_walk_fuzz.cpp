// The disclosure walk over directory trees built from the input in a scratch directory: short
// names, nesting, regular files, empty directories, symbolic links, named pipes, chains of nested
// directories around the depth bound, and expected names that may or may not be there. No crash,
// and the outcome is the one a plain recursive model of the same tree predicts: the first link,
// stray file or too deep directory in byte order of names, else one missing expected name, else
// success.
//
// Input: a sequence of operations, one byte each plus their arguments (see buildModel).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "evaluation/intake.h"

using namespace vesk;
using fuzz::check;

namespace {

constexpr size_t kMaxOps = 96;
constexpr int kMaxChainDirs = 600;  // directories made by chains in one input

// Byte order of names, written out rather than taken from std::string.
struct byteOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t k = 0; k < n; ++k) {
      auto x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

enum class kind { file, dir, link, pipe };

struct node {
  kind k = kind::dir;
  std::map<std::string, std::unique_ptr<node>, byteOrder> children;
};

struct model {
  node root;
  std::set<std::string> expected;
};

struct input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool more() const { return pos < size; }
  uint8_t next() { return pos < size ? data[pos++] : 0; }
};

// One or two characters from an alphabet whose byte order differs from alphabetical order and
// from case-blind order; the last character is not valid UTF-8 on its own.
std::string pickName(uint8_t b) {
  static constexpr char alphabet[] = {'a', 'b', 'B', 'd', '.', '-', '~', '\xc3'};
  std::string name(1, alphabet[b & 7]);
  if (b & 8) name.push_back(alphabet[(b >> 4) & 7]);
  if (name == "." || name == "..") name.insert(name.begin(), 'a');
  return name;
}

std::string joinRel(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + "/" + name;
}

// Operations, by the low three bits of their byte (bit 7 marks the new entry as expected):
// 0, 1: a regular file; 2: a directory, entered; 3: back up one level; 4: a symbolic link;
// 5: a named pipe; 6: a chain of 250 to 259 nested directories of one name, entered to its end;
// 7: an expected name of one to three elements that need not exist.
model buildModel(input& in) {
  model m;
  std::vector<std::pair<node*, std::string>> cursor = {{&m.root, ""}};  // node and its path
  int chainDirs = 0;
  for (size_t ops = 0; ops < kMaxOps && in.more(); ++ops) {
    uint8_t op = in.next();
    bool expected = op & 0x80;
    auto& [at, rel] = cursor.back();
    if ((op & 7) == 3) {
      if (cursor.size() > 1) cursor.pop_back();
      continue;
    }
    if ((op & 7) == 7) {
      std::string name = pickName(in.next());
      for (int more = in.next() % 3; more > 0; --more) name += "/" + pickName(in.next());
      m.expected.insert(name);
      continue;
    }
    std::string name = pickName(in.next());
    std::string path = joinRel(rel, name);
    auto found = at->children.find(name);
    switch (op & 7) {
      case 2: {
        if (found == at->children.end()) {
          found = at->children.emplace(name, std::make_unique<node>()).first;
        }
        if (found->second->k != kind::dir) break;
        if (expected) m.expected.insert(path);
        cursor.emplace_back(found->second.get(), path);
        break;
      }
      case 6: {
        int length = 250 + in.next() % 10;
        if (found != at->children.end() || chainDirs + length > kMaxChainDirs) break;
        chainDirs += length;
        node* parent = at;
        std::string parentPath = rel;
        for (int k = 0; k < length; ++k) {
          node* child =
              parent->children.emplace(name, std::make_unique<node>()).first->second.get();
          parentPath = joinRel(parentPath, name);
          parent = child;
        }
        cursor.emplace_back(parent, parentPath);
        break;
      }
      default: {
        if (found != at->children.end()) break;
        auto leaf = std::make_unique<node>();
        leaf->k = (op & 7) == 4 ? kind::link : (op & 7) == 5 ? kind::pipe : kind::file;
        at->children.emplace(name, std::move(leaf));
        if (expected) m.expected.insert(path);
        break;
      }
    }
  }
  return m;
}

// Makes the children of n inside the open directory dir.
void buildTree(int dir, const node& n) {
  for (const auto& [name, child] : n.children) {
    const char* c = name.c_str();
    switch (child->k) {
      case kind::file: {
        int fd = ::openat(dir, c, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        check(fd >= 0, "scratch file not made", name);
        check(::write(fd, "x", 1) == 1, "scratch file not written", name);
        ::close(fd);
        break;
      }
      case kind::link:
        check(::symlinkat("a", dir, c) == 0, "scratch link not made", name);
        break;
      case kind::pipe:
        check(::mkfifoat(dir, c, 0600) == 0, "scratch pipe not made", name);
        break;
      case kind::dir: {
        check(::mkdirat(dir, c, 0700) == 0, "scratch directory not made", name);
        int fd = ::openat(dir, c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        check(fd >= 0, "scratch directory not opened", name);
        buildTree(fd, *child);
        ::close(fd);
        break;
      }
    }
  }
}

// Removes the children of n from the open directory dir.
void removeTree(int dir, const node& n) {
  for (const auto& [name, child] : n.children) {
    if (child->k == kind::dir) {
      int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      check(fd >= 0, "scratch directory not opened for removal", name);
      removeTree(fd, *child);
      ::close(fd);
    }
    check(::unlinkat(dir, name.c_str(), child->k == kind::dir ? AT_REMOVEDIR : 0) == 0,
          "scratch entry not removed", name);
  }
}

// The first fault of the walk in byte order of names, as the walk words it; marks the expected
// files met on the way.
std::optional<std::string> modelWalk(const node& dir, const std::string& rel, size_t depth,
                                     const std::set<std::string>& expected,
                                     std::set<std::string>& seen) {
  for (const auto& [name, child] : dir.children) {
    std::string path = joinRel(rel, name);
    switch (child->k) {
      case kind::link:
        return "symlink in disclosure";
      case kind::dir:
        if (depth + 1 > 256) return "disclosure tree is nested deeper than 256 directories";
        if (auto fault = modelWalk(*child, path, depth + 1, expected, seen)) return fault;
        break;
      case kind::file:
        if (expected.count(path)) {
          seen.insert(path);
          break;
        }
        return "unexpected disclosure artifact: " + path;
      case kind::pipe:
        return "unexpected disclosure artifact: " + path;
    }
  }
  return std::nullopt;
}

// A scratch directory for this process, in memory when the system offers it, removed at exit.
const std::string& scratch() {
  static const std::string dir = [] {
    std::string base = "/dev/shm";
    if (::access(base.c_str(), W_OK | X_OK) != 0) base = std::filesystem::temp_directory_path();
    std::string tmpl = base + "/vesk-walk-fuzz-XXXXXX";
    check(::mkdtemp(tmpl.data()) != nullptr, "no scratch directory", tmpl);
    return tmpl;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input in{data, size};
  model m = buildModel(in);

  const std::string& base = scratch();
  const std::string root = base + "/t";
  check(::mkdir(root.c_str(), 0700) == 0, "scratch tree not made", root);
  int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(rootFd >= 0, "scratch tree not opened", root);
  buildTree(rootFd, m.root);

  Status got = evaluation::exactInventory(root, m.expected);

  std::set<std::string> seen;
  std::optional<std::string> fault = modelWalk(m.root, "", 0, m.expected, seen);
  std::string gotText = got ? got->message() : "(none)";
  if (fault) {
    check(gotText == *fault, "the walk reports another fault than the model",
          "walk: " + gotText + "\nmodel: " + *fault);
  } else {
    std::set<std::string> missing;
    for (const std::string& name : m.expected) {
      if (!seen.count(name)) missing.insert(name);
    }
    if (missing.empty()) {
      check(!got, "the walk refuses a tree the model accepts", gotText);
    } else {
      const std::string prefix = "missing disclosure artifact: ";
      check(got && gotText.rfind(prefix, 0) == 0 && missing.count(gotText.substr(prefix.size())),
            "the walk does not name a missing expected file", gotText);
    }
  }

  removeTree(rootFd, m.root);
  ::close(rootFd);
  check(::rmdir(root.c_str()) == 0, "scratch tree not removed", root);
  return 0;
}
