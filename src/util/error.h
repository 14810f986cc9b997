#pragma once
// Errors as values: a message text plus the sentinels it wraps.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

// A sentinel is one fixed error identity with a fixed text. Two sentinels with the same text stay
// distinct because identity is the object's address.
struct Sentinel {
  std::string_view text;
};

// An error value: the full message text and every sentinel wrapped along the way.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // The sentinel itself, with its own text.
  Error(const Sentinel& s) : message_(s.text), wrapped_{&s} {}  // NOLINT(implicit)

  const std::string& message() const { return message_; }
  // True when this error is, or wraps, the sentinel.
  bool is(const Sentinel& s) const;

  // "<this>: detail" — the shape of "%w: detail", keeping the wrapped sentinels.
  Error withDetail(std::string_view detail) const;
  // "context: <this>" — the shape of "context: %w", keeping the wrapped sentinels.
  Error withContext(std::string_view context) const;
  // "<this>suffix", keeping the wrapped sentinels: a remark behind the whole message.
  Error withSuffix(std::string_view suffix) const;

 private:
  std::string message_;
  std::vector<const Sentinel*> wrapped_;
};

// "<sentinel>: detail".
inline Error wrapf(const Sentinel& s, std::string_view detail) {
  return Error(s).withDetail(detail);
}

// Success or an error. Dropping one unread is a compile error: a failure must be handled or
// passed up (or visibly discarded with a cast to void).
class [[nodiscard]] Status : public std::optional<Error> {
 public:
  using std::optional<Error>::optional;
  using std::optional<Error>::operator=;
  Status() = default;
  Status(std::optional<Error> e) : std::optional<Error>(std::move(e)) {}  // NOLINT(implicit)
};

// A value or an error; like Status, it cannot be dropped unread.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}      // NOLINT(implicit)
  Expected(Error error) : v_(std::move(error)) {}  // NOLINT(implicit)
  Expected(const Sentinel& s) : v_(Error(s)) {}    // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

namespace detail {
[[noreturn]] void checkFailed(const char* condition, const char* file, int line);
}  // namespace detail

}  // namespace vesk

// Stops the program, naming the file and line, when an internal invariant does not hold. A broken
// invariant is a bug in this program, never a fault of the input, so it is not reported as one.
#define VESK_CHECK(condition)                                      \
  do {                                                             \
    if (!(condition)) {                                            \
      ::vesk::detail::checkFailed(#condition, __FILE__, __LINE__); \
    }                                                              \
  } while (0)

// Passes the error of a Status expression up to the caller: `VESK_RETURN_IF_ERROR(check(x));`.
#define VESK_RETURN_IF_ERROR(expr)                                             \
  do {                                                                         \
    if (::vesk::Status vesk_status_ = (expr)) return *std::move(vesk_status_); \
  } while (0)
