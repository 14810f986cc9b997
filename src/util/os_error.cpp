#include "util/os_error.h"

#include <cctype>
#include <cstring>

namespace vesk {

std::string osErrorText(int err) {
  // strerror_r, not strerror: audits of several tenants run at once, each on a thread of its own,
  // and strerror may hand every thread one buffer for an unknown number.
  char buf[256];
  std::string s = ::strerror_r(err, buf, sizeof buf);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace vesk
