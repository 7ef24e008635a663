#include "qovix_universal_transport/zorvat/core/transport_log.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace zorvat {
namespace {

// Set once at load and never written: ordinary transport lines stay on.
constexpr int32_t kTransportCheckLogSwitch = 1;

// Lines are formatted into a buffer of this size: at most 254 characters.
constexpr size_t kTransportLogBufferSize = 255;

}  // namespace

void TransportLogf(int32_t level, const char* format, ...) {
  if (!commons::shouldLog(static_cast<uint32_t>(level))) return;
  char buffer[kTransportLogBufferSize];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (length < 0) return;
  std::shared_ptr<commons::Logger> logger = commons::getLogger();
  if (!logger || !logger->enabled()) return;
  logger->log(static_cast<uint32_t>(level), "%s", buffer);
}

namespace internal {
const std::atomic<int64_t>* const kTransportLogFilter =
    &commons::internal::g_should_log_filter_word;
}  // namespace internal

bool IsTransportCheckLogEnabled() { return kTransportCheckLogSwitch == 1; }

bool TransportShouldLog(int32_t level) { return commons::shouldLog(static_cast<uint32_t>(level)); }

TransportLogStream& TransportLogStream::operator<<(const char* text) {
  if (text != nullptr) text_.append(text);
  return *this;
}

TransportLogStream& TransportLogStream::operator<<(std::string_view text) {
  text_.append(text.data(), text.size());
  return *this;
}

TransportLogStream& TransportLogStream::operator<<(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  text_.append(text);
  return *this;
}

TransportLogStream& TransportLogStream::operator<<(char c) {
  text_.push_back(c);
  return *this;
}

TransportLogStream& TransportLogStream::operator<<(bool value) {
  // As a default-formatted stream writes a bool.
  text_.push_back(value ? '1' : '0');
  return *this;
}

TransportLogStream& TransportLogStream::operator<<(double value) {
  char digits[32];
  int length = snprintf(digits, sizeof(digits), "%g", value);
  if (length > 0) text_.append(digits, static_cast<size_t>(length));
  return *this;
}

TransportLogStream& TransportLogStream::AppendSigned(long long value) {
  char digits[24];
  int length = snprintf(digits, sizeof(digits), "%lld", value);
  if (length > 0) text_.append(digits, static_cast<size_t>(length));
  return *this;
}

TransportLogStream& TransportLogStream::AppendUnsigned(unsigned long long value) {
  char digits[24];
  int length = snprintf(digits, sizeof(digits), "%llu", value);
  if (length > 0) text_.append(digits, static_cast<size_t>(length));
  return *this;
}

namespace internal {

TransportLogLine::TransportLogLine(int32_t level, const char* head) : level_(level) {
  if (head != nullptr) stream_ << head;
}

TransportLogLine::~TransportLogLine() { TransportLogf(level_, "%s", stream_.str().c_str()); }

bool TransportLogGate::AdmitAt(int64_t now_ms, int* suppressed) {
  *suppressed = 0;
  uint64_t window = window_.load(std::memory_order_relaxed);
  for (;;) {
    const int64_t start = static_cast<int64_t>(window >> 8) - 1;
    const int lines = static_cast<int>(window & 0xFF);
    const bool expired = window == 0 || now_ms - start >= kWindowMs;
    if (!expired && lines >= kMaxLinesPerWindow) {
      suppressed_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    const uint64_t next = expired ? (static_cast<uint64_t>(now_ms + 1) << 8) | 1 : window + 1;
    if (window_.compare_exchange_weak(window, next, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
      if (expired) *suppressed = suppressed_.exchange(0, std::memory_order_relaxed);
      return true;
    }
  }
}

bool TransportLogGate::Admit(int32_t level) {
  int suppressed = 0;
  const bool admitted = AdmitAt(static_cast<int64_t>(commons::tickMs()), &suppressed);
  if (suppressed > 0) TransportLogf(level, "%d similar lines suppressed", suppressed);
  return admitted;
}

}  // namespace internal
}  // namespace zorvat
}  // namespace qovix
