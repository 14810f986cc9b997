/*
 * Caps an error list: the 26th text becomes the truncation line, later ones are dropped.
 */
#include "model/findings.h"

namespace vesk {

void appendCappedError(std::vector<std::string>& errors, std::string text) {
  if (errors.size() < kMaxErrors) {
    errors.push_back(std::move(text));
  } else if (errors.size() == kMaxErrors) {
    errors.emplace_back(kErrorsTruncated);
  }
}

}  // namespace vesk
