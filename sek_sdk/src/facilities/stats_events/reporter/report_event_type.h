#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_EVENT_TYPE_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_EVENT_TYPE_H_

// Owns one protobuf-c report message for the length of one conversion, lets
// its user fill the string and bytes fields by field name and packs it.
//
// One class serves every message type: it is made from the type's
// descriptor and uses the protobuf-c runtime's generic init, packed size,
// pack and free, so no operation can be missing for a type. Numbers and
// bools are written straight into the generated structure (message<M>()).
//
// Field names are matched without regard to ASCII case. Each name, spelled
// as the caller spelled it, gets its own binding; two spellings of one field
// are both stored by pack(), in the byte order of their spellings, so the
// one sorting last decides the field's value.
//
// pack() copies no text: the message's text fields point at the working
// texts (or at repaired copies of text that is not UTF-8) from then on, so
// what the message shows after a pack is valid until a working text changes
// or the next pack.
//
// Used by one thread at a time: the one running the conversion.

#include <protobuf-c/protobuf-c.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sek_sdk/src/facilities/pravik/report/report_field.h"

namespace qovix {
namespace rtc {

class ReportEventType {
 public:
  explicit ReportEventType(const ProtobufCMessageDescriptor& descriptor);
  // Frees the message and everything else it holds; the bindings' texts
  // are taken back from it first.
  ~ReportEventType();
  ReportEventType(const ReportEventType&) = delete;
  ReportEventType& operator=(const ReportEventType&) = delete;

  // Points the bound fields at their working texts, then packs the message
  // into `output` and returns
  // the packed size. A message that packs to nothing (every field at its
  // default) returns 0 and leaves `output` untouched.
  int pack(std::string* output);
  // pack() in two steps, for a caller that places the bytes itself: the
  // packed size with the bound fields pointing at their working texts, then
  // the packed message into `out` (room for that size; nothing for 0).
  size_t packedSize();
  void packTo(uint8_t* out) const;
  // Drops every binding and replaces the message with `data` unpacked; on
  // failure with a fresh empty message (false). Empty data unpacks to the
  // empty message.
  bool unpack(const uint8_t* data, size_t size);
  // Drops every binding and starts again from an empty message.
  void reset();

  // The working text of the singular string or bytes field called `name`,
  // or null when the message has no such field. Asking again with the same
  // spelling gives the same text.
  std::string* field(std::string_view name);
  // The working list of the repeated string or bytes field called `name`,
  // or null.
  std::vector<std::string>* repeatedField(std::string_view name);

  // The message as its generated structure; M must be the structure of the
  // descriptor given at construction.
  template <typename M>
  M* message() {
    if (sizeof(M) != descriptor_.sizeof_message) abort();
    return reinterpret_cast<M*>(message_);
  }
  ProtobufCMessage* rawMessage() { return message_; }
  const ProtobufCMessageDescriptor& descriptor() const { return descriptor_; }

 private:
  // The first field of the wanted kind whose name matches, or null;
  // `exact` tells whether `name` is the field's own spelling.
  const ProtobufCFieldDescriptor* findField(std::string_view name, bool repeated,
                                            bool* exact) const;
  ReportField* bind(std::string_view name, bool repeated);

  struct Binding {
    template <typename... Args>
    explicit Binding(const char* field_name, std::string_view spelling, Args... field_args)
        : field(field_args...) {
      setName(field_name, spelling);
    }
    // Binds a spare binding as the constructor would, keeping the room its
    // working texts have.
    template <typename... Args>
    void rebind(const char* field_name, std::string_view spelling, Args... field_args) {
      field.rebind(field_args...);
      setName(field_name, spelling);
    }
    void setName(const char* field_name, std::string_view spelling) {
      // The field's own spelling needs no copy: the descriptor outlives us.
      exact_name = field_name;
      if (field_name == nullptr) other_name.assign(spelling);
      target = field.target();
    }
    std::string_view name() const {
      return exact_name != nullptr ? std::string_view(exact_name) : std::string_view(other_name);
    }
    const char* exact_name = nullptr;  // the field's name, when spelled so
    std::string other_name;            // any other spelling, as the caller wrote it
    ReportField field;
    const void* target = nullptr;  // field.target(), looked at often
  };
  // Bindings never move once made, so the texts handed out stay valid: they
  // fill blocks that are never grown past their room. The first `used` are
  // this event's; the rest are spares kept from earlier events of this
  // thread, whose working texts keep their room so that filling them again
  // allocates nothing.
  struct Block {
    std::vector<Binding> bindings;
    size_t used = 0;
  };
  // A binding of ReportField(field_args...), where it stays for the event's
  // life.
  template <typename... Args>
  ReportField* addBinding(const char* field_name, std::string_view name, Args... field_args);
  // Takes the bound texts back from the message and forgets every binding.
  void dropBindings();
  // A block of this thread's spares, or an empty one; a block given back
  // when this event is done.
  static Block takeSpareBlock();
  static void giveBackBlock(Block&& block);
  static std::vector<Block>& sparePool();
  template <typename F>
  void forEachBinding(F f) {
    for (size_t i = 0; i < first_block_.used; ++i) f(first_block_.bindings[i]);
    for (Block& block : more_blocks_) {
      for (size_t i = 0; i < block.used; ++i) f(block.bindings[i]);
    }
  }

  const ProtobufCMessageDescriptor& descriptor_;
  ProtobufCMessage* message_ = nullptr;
  // Bindings are few, so finding one by name is a short walk. Blocks come
  // from and go back to a small pool of this thread's.
  Block first_block_;
  std::vector<Block> more_blocks_;
  // Whether two spellings are bound to one field.
  bool aliased_ = false;
  // Bit i: field i (of the first 64) has a binding.
  uint64_t bound_fields_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_EVENT_TYPE_H_
