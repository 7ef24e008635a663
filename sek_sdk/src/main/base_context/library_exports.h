#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_LIBRARY_EXPORTS_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_LIBRARY_EXPORTS_H_

// Marks a symbol as part of libQovixStreamingKit's public ABI. Everything else
// is hidden (the build uses -fvisibility=hidden).
#define QOVIX_EXPORT __attribute__((visibility("default")))

extern "C" {
// Loading symbols through an application-supplied loader is not supported:
// always -4.
QOVIX_EXPORT int setQovixSdkExternalSymbolLoader(void* loader);
}

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_LIBRARY_EXPORTS_H_
