#pragma once
// An export's anchors as its verification keeps them until they are checked. A short anchor line
// decodes to a record of a few hundred bytes, however few its text takes ({"type":"anchor"} takes
// 17), and a file may hold millions of them; so a short line is kept as its text and decoded again
// each time its anchor is looked at. A long line is kept decoded: its witnesses, which make it
// long, are kept as their text already.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/export.h"

namespace vesk {

class KeptAnchors {
 public:
  // Keeps the next anchor in file order, read from the line `text` (without surrounding white
  // space) and decoded as a; the text is kept, and a dropped, when the line is short.
  void add(std::string_view text, AnchorView&& a);
  // Keeps the next anchor in file order as it is.
  void add(AnchorView a);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Calls each(i, a) for every anchor in file order, i counting from 0; a is valid during the
  // call, and is decoded again from its text for every call when its line was short.
  void forEach(const std::function<void(size_t, const AnchorView&)>& each) const;

 private:
  // The texts of short lines, each after its length in two bytes; a length of 0 stands for the
  // next anchor kept decoded. A text never spans two pieces, so a piece never moves what it holds.
  std::vector<std::string> pieces_;
  std::vector<AnchorView> decoded_;
  size_t count_ = 0;
};

// An export as its verification keeps it once its entries have been read: the header and the
// anchors.
struct KeptExport {
  HeaderView Header;
  KeptAnchors Anchors;
};

}  // namespace vesk
