#pragma once
// A stream of bytes that hands them out a few at a time and whose size is unknown in advance, as
// a pipe does: 1, 2, ... up to `cycle` bytes a read, again and again.

#include <algorithm>
#include <string_view>

#include "verifier/normalize.h"

namespace vesk::testing {

class TrickleSource : public ByteSource {
 public:
  explicit TrickleSource(std::string_view data, size_t cycle = 7) : data_(data), cycle_(cycle) {}
  Expected<size_t> read(char* buf, size_t n) override {
    const size_t k = std::min({n, data_.size() - at_, size_t{1} + at_ % cycle_});
    std::copy_n(data_.data() + at_, k, buf);
    at_ += k;
    return k;
  }

 private:
  std::string_view data_;
  size_t cycle_;
  size_t at_ = 0;
};

}  // namespace vesk::testing
