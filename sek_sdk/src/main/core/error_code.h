#ifndef SEK_SDK_SRC_MAIN_CORE_ERROR_CODE_H_
#define SEK_SDK_SRC_MAIN_CORE_ERROR_CODE_H_

#include "sek_sdk/src/utils/errors/error_code.h"

namespace qovix {
namespace rtc {

// The fixed English text of `code`; the empty text for a code that has none.
// The text is a constant that lives as long as the process.
const char* errorDescription(int code);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_ERROR_CODE_H_
