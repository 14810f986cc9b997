// TEMPORARY stand-in for Result::addError until the result record's own source lands; delete on
// merge.
#include "verifier/result.h"

namespace vesk {

void Result::addError(std::string text) {
  if (Errors.size() < kMaxErrors) {
    Errors.push_back(std::move(text));
  } else if (Errors.size() == kMaxErrors) {
    Errors.emplace_back(kErrorsTruncated);
  }
}

}  // namespace vesk
