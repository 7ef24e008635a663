#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_CHECKS_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_CHECKS_H_

// Fatal checks of the media engine. A failed check prints one block that
// begins "# Fatal error in: " to the Android log (tag "rtc") and to standard
// error, then aborts. Operands and streamed message parts are evaluated only
// when the check fails (comparison operands exactly once):
//
//   RTC_CHECK(ptr != nullptr) << "no buffer for " << name;
//   RTC_CHECK_LT(index, kLimit) << "index out of range";
//
// RTC_DCHECK* forms are checked in debug builds only.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace rtc {
namespace webrtc_checks_impl {

// One code per argument that follows the type list; the list ends with kEnd.
enum class CheckArgType : int8_t {
  kEnd = 0,
  kInt = 1,
  kLong = 2,
  kLongLong = 3,
  kUInt = 4,
  kULong = 5,
  kULongLong = 6,
  kDouble = 7,
  kLongDouble = 8,
  kCharP = 9,
  kStdString = 10,  // const std::string_view*
  kVoidP = 11,
  // Marks a comparison check: the next two entries are its operands.
  kCheckOp = 12,
};

// Builds the report described above and aborts. `file` is the check site's
// source path, `expression` the failed condition as written.
[[noreturn]] void CheckFailureReport(const char* file, int line, const char* expression,
                                     const CheckArgType* types, ...);

// An argument converted to the value passed through the variable argument
// list, together with its code.
template <CheckArgType T, typename V>
struct Arg {
  static constexpr CheckArgType kType = T;
  V value;
  V Value() const { return value; }
};

// Text arguments keep their view so that the reporter gets a stable pointer.
struct TextArg {
  static constexpr CheckArgType kType = CheckArgType::kStdString;
  std::string_view text;
  const std::string_view* Value() const { return &text; }
};

// A single character is printed as itself.
struct CharArg {
  static constexpr CheckArgType kType = CheckArgType::kStdString;
  explicit CharArg(char c) : ch(c), text(&ch, 1) {}
  CharArg(const CharArg& other) : ch(other.ch), text(&ch, 1) {}
  CharArg& operator=(const CharArg&) = delete;
  char ch;
  std::string_view text;
  const std::string_view* Value() const { return &text; }
};

inline Arg<CheckArgType::kInt, int> MakeArg(bool x) { return {x}; }
inline CharArg MakeArg(char x) { return CharArg(x); }
inline Arg<CheckArgType::kInt, int> MakeArg(signed char x) { return {x}; }
inline Arg<CheckArgType::kInt, int> MakeArg(short x) { return {x}; }
inline Arg<CheckArgType::kInt, int> MakeArg(int x) { return {x}; }
inline Arg<CheckArgType::kLong, long> MakeArg(long x) { return {x}; }
inline Arg<CheckArgType::kLongLong, long long> MakeArg(long long x) { return {x}; }
inline Arg<CheckArgType::kUInt, unsigned> MakeArg(unsigned char x) { return {x}; }
inline Arg<CheckArgType::kUInt, unsigned> MakeArg(unsigned short x) { return {x}; }
inline Arg<CheckArgType::kUInt, unsigned> MakeArg(unsigned x) { return {x}; }
inline Arg<CheckArgType::kULong, unsigned long> MakeArg(unsigned long x) { return {x}; }
inline Arg<CheckArgType::kULongLong, unsigned long long> MakeArg(unsigned long long x) {
  return {x};
}
inline Arg<CheckArgType::kDouble, double> MakeArg(float x) { return {x}; }
inline Arg<CheckArgType::kDouble, double> MakeArg(double x) { return {x}; }
inline Arg<CheckArgType::kLongDouble, long double> MakeArg(long double x) { return {x}; }
inline Arg<CheckArgType::kCharP, const char*> MakeArg(const char* x) { return {x}; }
inline Arg<CheckArgType::kCharP, const char*> MakeArg(char* x) { return {x}; }
inline TextArg MakeArg(const std::string& x) { return {x}; }
inline TextArg MakeArg(std::string_view x) { return {x}; }
inline Arg<CheckArgType::kVoidP, const void*> MakeArg(std::nullptr_t) { return {nullptr}; }
template <typename T>
inline Arg<CheckArgType::kVoidP, const void*> MakeArg(const T* x) {
  return {static_cast<const void*>(x)};
}
template <typename T>
inline Arg<CheckArgType::kVoidP, const void*> MakeArg(T* x) {
  return {static_cast<const void*>(x)};
}
template <typename T, typename std::enable_if<std::is_enum<T>::value>::type* = nullptr>
inline auto MakeArg(T x) {
  return MakeArg(static_cast<std::underlying_type_t<T>>(x));
}

// Collects the converted message parts of a failing check. `kIsOp` puts the
// comparison marker in front of the type list.
template <bool kIsOp, typename... Args>
class CheckStreamer {
 public:
  CheckStreamer() = default;
  explicit CheckStreamer(std::tuple<Args...> args) : args_(std::move(args)) {}

  template <typename U>
  auto operator<<(const U& value) const {
    auto arg = MakeArg(value);
    return CheckStreamer<kIsOp, Args..., decltype(arg)>(
        std::tuple_cat(args_, std::make_tuple(arg)));
  }

  [[noreturn]] void Fail(const char* file, int line, const char* expression) const {
    static constexpr CheckArgType kTypes[] = {kIsOp ? CheckArgType::kCheckOp : CheckArgType::kEnd,
                                              Args::kType..., CheckArgType::kEnd};
    const CheckArgType* types = kIsOp ? kTypes : kTypes + 1;
    std::apply(
        [&](const auto&... a) { CheckFailureReport(file, line, expression, types, a.Value()...); },
        args_);
    __builtin_unreachable();  // CheckFailureReport never returns
  }

 private:
  std::tuple<Args...> args_;
};

// Starts a comparison report with its two operands.
template <typename A, typename B>
auto MakeOpStreamer(const A& a, const B& b) {
  auto first = MakeArg(a);
  auto second = MakeArg(b);
  return CheckStreamer<true, decltype(first), decltype(second)>(std::make_tuple(first, second));
}

class FatalCall {
 public:
  FatalCall(const char* file, int line, const char* expression)
      : file_(file), line_(line), expression_(expression) {}
  template <bool kIsOp, typename... Args>
  [[noreturn]] void operator&(const CheckStreamer<kIsOp, Args...>& streamer) const {
    streamer.Fail(file_, line_, expression_);
  }

 private:
  const char* file_;
  int line_;
  const char* expression_;
};

// Comparisons that are right also between signed and unsigned integers.
template <typename A, typename B>
constexpr bool SafeLt(const A& a, const B& b) {
  if constexpr (std::is_integral<A>::value && std::is_integral<B>::value &&
                std::is_signed<A>::value != std::is_signed<B>::value) {
    if constexpr (std::is_signed<A>::value) {
      return a < 0 || static_cast<std::make_unsigned_t<A>>(a) < b;
    } else {
      return b >= 0 && a < static_cast<std::make_unsigned_t<B>>(b);
    }
  } else {
    return a < b;
  }
}
template <typename A, typename B>
constexpr bool SafeEq(const A& a, const B& b) {
  if constexpr (std::is_integral<A>::value && std::is_integral<B>::value &&
                std::is_signed<A>::value != std::is_signed<B>::value) {
    return !SafeLt(a, b) && !SafeLt(b, a);
  } else {
    return a == b;
  }
}
template <typename A, typename B>
constexpr bool SafeNe(const A& a, const B& b) {
  return !SafeEq(a, b);
}
template <typename A, typename B>
constexpr bool SafeLe(const A& a, const B& b) {
  return !SafeLt(b, a);
}
template <typename A, typename B>
constexpr bool SafeGt(const A& a, const B& b) {
  return SafeLt(b, a);
}
template <typename A, typename B>
constexpr bool SafeGe(const A& a, const B& b) {
  return !SafeLt(a, b);
}

// Operands are evaluated once and kept by value for the report.
template <typename A, typename B>
std::pair<std::decay_t<A>, std::decay_t<B>> OpValues(A&& a, B&& b) {
  return {std::forward<A>(a), std::forward<B>(b)};
}

}  // namespace webrtc_checks_impl
}  // namespace rtc

#define RTC_CHECK(condition)                                             \
  while (!(condition))                                                   \
  ::rtc::webrtc_checks_impl::FatalCall(__FILE__, __LINE__, #condition) & \
      ::rtc::webrtc_checks_impl::CheckStreamer<false>()

// The same check reported with `text` in place of the condition as written,
// where the report's wording is fixed.
#define RTC_CHECK_TEXT(condition, text)                            \
  while (!(condition))                                             \
  ::rtc::webrtc_checks_impl::FatalCall(__FILE__, __LINE__, text) & \
      ::rtc::webrtc_checks_impl::CheckStreamer<false>()

#define RTC_CHECK_OP(name, op, a, b)                                              \
  for (auto rtc_check_op_values_ = ::rtc::webrtc_checks_impl::OpValues((a), (b)); \
       !::rtc::webrtc_checks_impl::Safe##name(rtc_check_op_values_.first,         \
                                              rtc_check_op_values_.second);)      \
  ::rtc::webrtc_checks_impl::FatalCall(__FILE__, __LINE__, #a " " #op " " #b) &   \
      ::rtc::webrtc_checks_impl::MakeOpStreamer(rtc_check_op_values_.first,       \
                                                rtc_check_op_values_.second)

#define RTC_CHECK_EQ(a, b) RTC_CHECK_OP(Eq, ==, a, b)
#define RTC_CHECK_NE(a, b) RTC_CHECK_OP(Ne, !=, a, b)
#define RTC_CHECK_LT(a, b) RTC_CHECK_OP(Lt, <, a, b)
#define RTC_CHECK_LE(a, b) RTC_CHECK_OP(Le, <=, a, b)
#define RTC_CHECK_GT(a, b) RTC_CHECK_OP(Gt, >, a, b)
#define RTC_CHECK_GE(a, b) RTC_CHECK_OP(Ge, >=, a, b)

#define RTC_FATAL() RTC_CHECK(false)
#define RTC_NOTREACHED() RTC_CHECK(false) << "unreachable code"

#if !defined(NDEBUG)
#define RTC_DCHECK_IS_ON 1
#define RTC_DCHECK(condition) RTC_CHECK(condition)
#define RTC_DCHECK_EQ(a, b) RTC_CHECK_EQ(a, b)
#define RTC_DCHECK_NE(a, b) RTC_CHECK_NE(a, b)
#define RTC_DCHECK_LT(a, b) RTC_CHECK_LT(a, b)
#define RTC_DCHECK_LE(a, b) RTC_CHECK_LE(a, b)
#define RTC_DCHECK_GT(a, b) RTC_CHECK_GT(a, b)
#define RTC_DCHECK_GE(a, b) RTC_CHECK_GE(a, b)
#else
#define RTC_DCHECK_IS_ON 0
// Not evaluated, but still compiled so that the operands stay valid code.
#define RTC_DCHECK(condition) \
  while (false && (condition)) ::rtc::webrtc_checks_impl::CheckStreamer<false>()
#define RTC_DCHECK_EQ(a, b) RTC_DCHECK(::rtc::webrtc_checks_impl::SafeEq((a), (b)))
#define RTC_DCHECK_NE(a, b) RTC_DCHECK(::rtc::webrtc_checks_impl::SafeNe((a), (b)))
#define RTC_DCHECK_LT(a, b) RTC_DCHECK(::rtc::webrtc_checks_impl::SafeLt((a), (b)))
#define RTC_DCHECK_LE(a, b) RTC_DCHECK(::rtc::webrtc_checks_impl::SafeLe((a), (b)))
#define RTC_DCHECK_GT(a, b) RTC_DCHECK(::rtc::webrtc_checks_impl::SafeGt((a), (b)))
#define RTC_DCHECK_GE(a, b) RTC_DCHECK(::rtc::webrtc_checks_impl::SafeGe((a), (b)))
#endif

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_CHECKS_H_
