#include "media_engine2/webrtc/rtc_base/checks.h"

#include <android/log.h>
#include <errno.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace rtc {
namespace webrtc_checks_impl {
namespace {

// Appends the argument at `*type` to `out` and advances. Answers false, without
// advancing, at the end of the list or at an unknown code (which it reports).
bool AppendArg(va_list* args, const CheckArgType** type, std::ostringstream* out) {
  const CheckArgType code = **type;
  switch (code) {
    case CheckArgType::kEnd:
      return false;
    case CheckArgType::kInt:
      *out << va_arg(*args, int);
      break;
    case CheckArgType::kLong:
      *out << va_arg(*args, long);
      break;
    case CheckArgType::kLongLong:
      *out << va_arg(*args, long long);
      break;
    case CheckArgType::kUInt:
      *out << va_arg(*args, unsigned);
      break;
    case CheckArgType::kULong:
      *out << va_arg(*args, unsigned long);
      break;
    case CheckArgType::kULongLong:
      *out << va_arg(*args, unsigned long long);
      break;
    case CheckArgType::kDouble:
      *out << va_arg(*args, double);
      break;
    case CheckArgType::kLongDouble:
      *out << static_cast<double>(va_arg(*args, long double));
      break;
    case CheckArgType::kCharP: {
      const char* text = va_arg(*args, const char*);
      *out << (text != nullptr ? text : "(null)");
      break;
    }
    case CheckArgType::kStdString: {
      const std::string_view* text = va_arg(*args, const std::string_view*);
      if (text != nullptr) out->write(text->data(), static_cast<std::streamsize>(text->size()));
      break;
    }
    case CheckArgType::kVoidP:
      *out << reinterpret_cast<uintptr_t>(va_arg(*args, const void*));
      break;
    default:
      *out << "[Invalid CheckArgType:" << static_cast<char>(code) << "]";
      return false;
  }
  ++*type;
  return true;
}

}  // namespace

void CheckFailureReport(const char* file, int line, const char* expression,
                        const CheckArgType* types, ...) {
  // Taken first: building the text may change errno.
  const int last_error = errno;
  va_list args;
  va_start(args, types);

  // Report paths relative to the source tree, however the build spelled them
  // (absolute, or relative to the build folder).
  const char* source = file != nullptr ? file : "";
  const size_t root_length = std::strlen(QOVIX_SOURCE_ROOT);
  if (std::strncmp(source, QOVIX_SOURCE_ROOT, root_length) == 0 && source[root_length] == '/') {
    source += root_length + 1;
  }
  while (std::strncmp(source, "../", 3) == 0 || std::strncmp(source, "./", 2) == 0) {
    source += source[1] == '/' ? 2 : 3;
  }

  std::ostringstream block;
  block << "\n\n#\n# Fatal error in: " << source << ", line " << line
        << "\n# last system error: " << last_error << "\n# Check failed: ";
  const char* condition = expression != nullptr ? expression : "";
  if (*types == CheckArgType::kCheckOp) {
    ++types;
    std::ostringstream first;
    std::ostringstream second;
    if (AppendArg(&args, &types, &first) && AppendArg(&args, &types, &second)) {
      block << condition << " (" << first.str() << " vs. " << second.str() << ")\n# ";
    }
  } else {
    block << condition << "\n# ";
  }
  while (AppendArg(&args, &types, &block)) {
  }
  va_end(args);

  const std::string text = block.str();
  __android_log_print(ANDROID_LOG_ERROR, "rtc", "%s\n", text.c_str());
  fflush(stdout);
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
  abort();
}

}  // namespace webrtc_checks_impl
}  // namespace rtc
