#ifndef COMMON_SANITIZERS_SANITIZERS_H_
#define COMMON_SANITIZERS_SANITIZERS_H_

// Which sanitizer this file is built under, as one test for gcc and clang
// alike (clang says it through __has_feature, gcc through its own macros):
// QOVIX_ADDRESS_SANITIZER and QOVIX_THREAD_SANITIZER are defined to 1 under
// AddressSanitizer and ThreadSanitizer, and left undefined otherwise.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOVIX_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define QOVIX_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__) && !defined(QOVIX_ADDRESS_SANITIZER)
#define QOVIX_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(QOVIX_THREAD_SANITIZER)
#define QOVIX_THREAD_SANITIZER 1
#endif

#endif  // COMMON_SANITIZERS_SANITIZERS_H_
