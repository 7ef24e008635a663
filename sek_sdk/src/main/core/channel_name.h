#ifndef SEK_SDK_SRC_MAIN_CORE_CHANNEL_NAME_H_
#define SEK_SDK_SRC_MAIN_CORE_CHANNEL_NAME_H_

namespace qovix {
namespace rtc {

// Whether `name` may name a channel: 1 to 64 bytes, not the word "null", and
// only letters, digits, the space and the punctuation
// !#$%&()+,-:;<=.>?@[]^_`{|}~ . A null name is refused.
bool isValidChannelName(const char* name);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_CHANNEL_NAME_H_
