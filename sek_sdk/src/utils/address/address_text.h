#ifndef SEK_SDK_SRC_UTILS_ADDRESS_ADDRESS_TEXT_H_
#define SEK_SDK_SRC_UTILS_ADDRESS_ADDRESS_TEXT_H_

// Small text functions shared by the network-facing code: recognising and
// normalising IP texts, splitting texts, and masking addresses and tokens
// before they reach the log (the middle fields become "******"). None of them fails and
// none keeps state.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// maskTokenForLog() and the other redactions of log texts.
#include "sek_sdk/src/utils/log/log_redaction.h"

namespace qovix {
namespace commons {

class SocketAddress;

// A non-empty text of digits and '.' holding exactly three '.'. The numbers
// are not checked: "999.1.1.1" and "1..2.3" qualify, "1.2.3" does not.
bool isDottedQuad(const std::string& text);

// A dotted quad other than "0.0.0.0", or any non-empty text holding ':'.
bool isIpLiteral(const std::string& text);

// A dotted quad other than "0.0.0.0" unchanged; a text holding ':' without
// its zone suffix; "" for anything else.
std::string normalizeIpAddress(const std::string& text);

// The part before the first '%' (the whole text when there is none).
std::string stripZoneSuffix(const std::string& text);

// Fields between delimiters, as a line reader splits: empty fields between
// delimiters count, a trailing delimiter ends the last field without adding
// an empty one, and "" gives no field ("a..b" -> a,"",b; "a.b." -> a,b).
std::vector<std::string> splitString(const std::string& text, char delimiter);

// Adds a non-empty `text` other than "0.0.0.0" to `seen` and, when it was
// not there yet, appends it to `list`; false for an empty, "0.0.0.0" or
// already seen text.
bool addAddressIfNew(std::set<std::string>& seen, const std::string& text,
                     std::vector<std::string>& list);

// With 3 or more fields: first field, delimiter, "******", delimiter, last
// field ("10.1.2.3" -> "10.******.3"); otherwise the text unchanged.
std::string maskForLog(const std::string& text, char delimiter);

// "[v6]:port" keeps ":port" and masks the bracketed part at ':'; any other
// text is masked at ':' as a whole.
std::string maskIpv6ForLog(const std::string& text);

// The masking every log line applies to an address text: IPv6 rules for a
// text with two or more ':', IPv4 rules ('.') for the rest.
std::string maskAddressForLog(const std::string& text);

// How log lines show a remote socket address: an IPv4 address and port
// masked in the middle ("10.******.3:4000"), an IPv6 address as its host
// part alone (its "%s:%u" text holds several ':'), "" for no address.
std::string maskedAddressText(const SocketAddress& address);
// maskAddressForLog() of the address's "%s:%u" text: IPv6 addresses are
// masked too.
std::string maskSocketAddressForLog(const SocketAddress& address);

// The host of "host:port": "[v6]:port" gives v6; an unbracketed text with
// several ':' (an IPv6 address and a port) gives the part before the last
// ':'; a text without ':' is returned whole.
std::string hostOfAddress(const std::string& text);

// One line to the SDK log at info level with two 32-bit values.
void logInfoTwoValues(const char* format, uint32_t first, uint32_t second);
// One line at `level` with the values text, u16, text (format "%s %u %s"
// style).
void logThreeValues(uint32_t level, const char* format, const std::string& first, uint16_t value,
                    const std::string& second);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_ADDRESS_ADDRESS_TEXT_H_
