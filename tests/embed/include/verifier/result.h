#pragma once
// The application's own result header, named like one inside the library.
#ifndef EMBED_APP_OWN_HEADERS
#error \
    "verifier/result.h of the application was reached from a header that is not the application's"
#endif

#include <string>

namespace vesk {
// Clashes with the library's internal result record if that were visible here.
struct Result {
  std::string summary;
};
}  // namespace vesk
