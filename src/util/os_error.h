#pragma once
// The operating system's words for its error numbers.

#include <string>

namespace vesk {

// The operating system's text for an errno value, in lower case.
std::string osErrorText(int err);

}  // namespace vesk
