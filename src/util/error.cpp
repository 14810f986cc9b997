#include "util/error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vesk {

bool Error::is(const Sentinel& s) const {
  return std::find(wrapped_.begin(), wrapped_.end(), &s) != wrapped_.end();
}

Error Error::withDetail(std::string_view detail) const {
  Error out = *this;
  out.message_.append(": ").append(detail);
  return out;
}

Error Error::withContext(std::string_view context) const {
  Error out = *this;
  out.message_ = std::string(context) + ": " + message_;
  return out;
}

Error Error::withSuffix(std::string_view suffix) const {
  Error out = *this;
  out.message_ += suffix;
  return out;
}

namespace detail {

void checkFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "veskverify: internal error: %s:%d: check failed: %s\n", file, line,
               condition);
  std::abort();
}

}  // namespace detail

}  // namespace vesk
