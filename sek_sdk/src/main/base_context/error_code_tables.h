#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_ERROR_CODE_TABLES_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_ERROR_CODE_TABLES_H_

// Which internal error and warning codes reach the application: an error in
// the error table is reported under the code the table gives; a warning in
// the warning table is reported with its own code. Codes in neither table
// are not passed on.
//
// The tables are constant data (no start-up code), so lookups work from any
// thread at any time, static initialisation included.

#include <cstdint>

namespace qovix {
namespace rtc {

// True with `value` set to the application's code when `code` is in the
// error table; false with `value` untouched otherwise. When a code is listed
// twice, its first pair wins.
bool lookupErrorCode(int32_t code, int32_t& value);
// The same for the warning table.
bool lookupWarningCode(int32_t code, int32_t& value);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_ERROR_CODE_TABLES_H_
