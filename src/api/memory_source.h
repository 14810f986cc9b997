#pragma once
// A byte source over bytes already in memory, for admitting exports the caller holds.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "verifier/normalize.h"

namespace vesk::api {

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  Expected<size_t> read(char* buf, size_t n) override {
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  std::optional<uint64_t> sizeHint() const override { return data_.size(); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace vesk::api
