#pragma once
// The application's own error header, named like one inside the library: only the application's
// source may include it, after the library's public header.
#ifndef EMBED_APP_OWN_HEADERS
#error "util/error.h of the application was reached from a header that is not the application's"
#endif

namespace vesk {
// Clashes with the library's internal error type if that were visible here.
struct Error {
  int code = 0;
};
}  // namespace vesk

namespace app {
inline const char* describe(const vesk::Error& e) {
  return e.code == 0 ? "no error" : "an error";
}
}  // namespace app
