#include "sek_sdk/src/utils/packer/packable_message.h"

namespace qovix {
namespace commons {

bool PackableMessage::unmarshal(Unpacker& in) {
  server_type_ = in.getUint16();
  uri_ = in.getUint16();
  unmarshalBody(in);
  return in.ok();
}

void PackableMessage::marshal(Packer& out) const {
  out.putUint16(server_type_).putUint16(uri_);
  marshalBody(out);
}

int PackableMessage::pack(Packer& out) const {
  marshal(out);
  return out.finish();
}

}  // namespace commons
}  // namespace qovix
