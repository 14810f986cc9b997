#include "util/os_error.h"

#include <cctype>
#include <cstring>

namespace vesk {

std::string osErrorText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace vesk
