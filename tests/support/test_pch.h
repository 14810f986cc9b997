#pragma once
// The precompiled header of the test programs: GoogleTest, the standard headers and the project
// headers that most tests include. A test still includes what it uses itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "support/export_writer.h"
#include "support/process.h"
#include "util/error.h"
#include "util/text.h"
