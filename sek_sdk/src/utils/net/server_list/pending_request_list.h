#ifndef SEK_SDK_SRC_UTILS_NET_SERVER_LIST_PENDING_REQUEST_LIST_H_
#define SEK_SDK_SRC_UTILS_NET_SERVER_LIST_PENDING_REQUEST_LIST_H_

// The candidate servers of a client that asks a set of load-balancing
// servers for a server list and takes the first good answer (the report
// load-balancing client, the channel-gateway server-list client). One record
// per address, each in exactly one state list: candidate (may be selected
// once its disable period is over), in flight (selected, not answered,
// oldest first) or parked (set aside by the owner). It owns no socket and no
// timer: the owner sends, and drives time-outs with takeTimedOut.
//
//   PendingRequestList list(&owner);
//   list.loadDefaults(owner.secureFlag());
//   SocketAddress server;
//   if (list.selectCandidate(server, kIpv4, 0)) send(server);
//   ...answered: list.removeByAddress(server);
//   ...refused:  list.reportFailure(server, code);  // disabled 4 s, 8 s, ... 30 s
//   ...silent:   list.takeTimedOut(2000, nullptr);
//
// Every IPv4 candidate comes with its NAT64 twin (64:ff9b::a.b.c.d, IP type
// 2), and an IPv6 address with an embedded IPv4 address with that IPv4
// twin. Addresses in log lines are masked.
//
// Thread: the owner's worker (the major worker); no locks.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace rtc {

// The network monitor's IP types.
enum IpType : int32_t {
  kIpv4 = 0,
  kIpTypeUndecided = 1,
  kIpv6Nat64 = 2,
  kIpv6 = 3,
};

// What the list needs of its owner (the base context).
class IServerListOwner {
 public:
  virtual ~IServerListOwner() = default;
  // The IP texts of a server kind (preset or embedded defaults).
  virtual std::vector<std::string> getIpList(int32_t server_kind) = 0;
  virtual int32_t getAreaCount() = 0;
  // The base context's secure flag.
  virtual bool secureFlag() = 0;
};

struct ServerRecord {
  commons::SocketAddress address;
  // Set when the server answered with a server list; never cleared.
  uint8_t answered = 0;
  // Current disable period; 0 when not disabled.
  uint32_t backoffMs = 0;
  // tick ms: the send time in flight, the end of the disable period after a
  // failure, 0 when free.
  uint64_t stamp = 0;
  int32_t ipType = kIpv4;
  // The owner's request kind (the report client's: 0, 1, 2).
  int32_t kind = 0;
};

// The key of a merge: host text, port (host order), kind.
struct ServerAddress {
  std::string host;
  uint16_t port = 0;
  int32_t kind = 0;

  // By kind, then host text byte-wise (a prefix first), then port.
  static bool less(const ServerAddress& a, const ServerAddress& b);
  struct Less {
    bool operator()(const ServerAddress& a, const ServerAddress& b) const { return less(a, b); }
  };
};
using ServerAddressSet = std::set<ServerAddress, ServerAddress::Less>;

class PendingRequestList {
 public:
  using StateList = std::list<ServerRecord*>;

  // Kind 3 stands for every kind in counts, findByKey and removeKind.
  static constexpr int32_t kAnyKind = 3;
  static constexpr uint32_t kFirstBackoffMs = 4000;
  static constexpr uint32_t kMaxBackoffMs = 30000;
  // Texts taken per family by update.
  static constexpr size_t kPicksPerFamily = 3;

  // `owner` is not owned and outlives the list.
  explicit PendingRequestList(IServerListOwner* owner, commons::TickSource tick = nullptr);
  PendingRequestList(const PendingRequestList&) = delete;
  PendingRequestList& operator=(const PendingRequestList&) = delete;

  // The first candidate of `ipType` and `kind` that is not disabled into
  // `out`; it goes in flight, stamped now. False (and an error line) when
  // none qualifies.
  bool selectCandidate(commons::SocketAddress& out, int32_t ip_type, int32_t kind);
  // Records in flight / candidates (disabled ones too) that match: kind 3
  // matches any kind; IP type 1 matches types 1, 2 and 3.
  int countByState(int32_t ip_type, int32_t kind) const;
  int countByState2(int32_t ip_type, int32_t kind) const;
  // The server at `address` answered: its in-flight record is marked
  // answered, freed of any disable period and put first among the
  // candidates. Nothing when no record is in flight there.
  void removeByAddress(const commons::SocketAddress& address);
  // The server at `address` answered with error `code`: its in-flight
  // record is disabled (disableRecord). Nothing when none is in flight.
  void reportFailure(const commons::SocketAddress& address, int32_t code);
  // Code 0 frees the record; any other disables it for 4000 ms, doubled at
  // each failure in a row up to 30000 ms (4000 ms again once it has ever
  // answered). Either way it becomes the last candidate.
  void disableRecord(ServerRecord* record, int32_t code);
  // Moves the in-flight records sent `timeoutMs` or more ago, oldest first,
  // to the end of the candidates (not disabled), appending their addresses
  // to `timedOut` when given. How many were moved.
  int takeTimedOut(uint64_t timeout_ms, std::vector<commons::SocketAddress>* timed_out);
  // Every record becomes a candidate (stamps and periods kept), in reverse
  // order of `records`.
  void clear();
  // Frees everything.
  void clearAll();
  // Kind 0 to 2 frees the records of that kind; kind 3 frees all; any other
  // does nothing.
  void removeKind(int32_t kind);
  // The first record of `list` at `address` with `kind` (3: any kind);
  // list.end() when none.
  StateList::iterator findByKey(StateList& list, const commons::SocketAddress& address,
                                int32_t kind);
  // Inserts (host, port, kind) unless an equal key is there.
  static std::pair<ServerAddressSet::iterator, bool> addEntry(ServerAddressSet& set,
                                                              const std::string& host,
                                                              uint16_t port, int32_t kind);
  // Rebuilds the records of `kind` from IP texts: up to 3 IPv4 and 3 IPv6
  // addresses, topped up from the known records of the family when the
  // texts hold fewer, drawn at random when the owner knows fewer than 2
  // areas. Texts that are not IP addresses are left out.
  void update(const std::vector<std::string>& texts, int32_t kind);
  // Reloads everything from the owner's default lists: with `secureMode`
  // server kind 1 as kind 2 and server kind 0 as kind 1, else server kind 0
  // as kind 0; then clear().
  void loadDefaults(uint8_t secure_mode);

  // The channel-gateway client's operations. Its request link types are 0
  // UDP, 1 universal transport and 2 TCP; their ports are the deployment
  // settings' (by default 8000, 1080, 25000 for UDP and 8443 for the others).
  static std::vector<uint16_t> gatewayPorts(int32_t link_type);
  // Drops every record and reloads the owner's gateway lists: in transport
  // mode server kind 1 as link type 2 and kind 0 as link type 1, else kind 0
  // as link type 0; then clear().
  void resetForTransportMode(bool transport_mode);
  bool transportMode() const { return secure_mode_ != 0; }
  // Rebuilds the records of `link_type` from host texts (DNS answers,
  // default lists): up to 3 IPv4 and 3 IPv6 hosts as update() picks them,
  // each expanded to the link type's ports, with twins.
  void addHosts(const std::vector<std::string>& hosts, int32_t link_type);
  // Every host on every port of the link type, the ports rotated per host:
  // hosts A, B on type 0 give A 8000, B 1080, A 1080, B 25000, A 25000, B 8000.
  static std::vector<ServerAddress> expandPorts(const std::vector<std::string>& hosts,
                                                int32_t link_type);
  // Adds each record that is not there yet, with its twin, at the front of
  // the candidates (newest first).
  void merge(const std::vector<ServerAddress>& records);
  void removeByLinkType(int32_t link_type) { removeKind(link_type); }
  bool select(commons::SocketAddress& out, int32_t ip_type, int32_t link_type) {
    return selectCandidate(out, ip_type, link_type);
  }
  // The log tag and the server name of the lines this list writes
  // ("rlbs"/"RLBS" unless set).
  void setLogNames(const char* tag, const char* name) {
    log_tag_ = tag;
    log_name_ = name;
  }

  // Whether the two addresses name the same server: family, port and
  // address (and flow information for IPv6); family alone otherwise.
  static bool sameAddress(const commons::SocketAddress& a, const commons::SocketAddress& b);
  // 0 for IPv4, 2 for IPv6 with an IPv4-mapped or 64:ff9b::/96 prefix, 3
  // for other IPv6.
  static int32_t ipTypeOf(const commons::SocketAddress& address);
  // The port of a request kind; 0 when the kind has none.
  static uint16_t portOfKind(int32_t kind);
  // Replaces the port of a request kind for the records update() makes
  // from now on (a test's load balancer listens where the system put it).
  void overridePort(int32_t kind, uint16_t port) { port_overrides_[kind] = port; }

  // The layout the channel-gateway client works on with its own operations.
  std::list<ServerRecord>& records() { return records_; }
  StateList& candidates() { return candidates_; }
  StateList& inFlight() { return in_flight_; }
  StateList& parked() { return parked_; }
  uint8_t secureMode() const { return secure_mode_; }
  IServerListOwner* owner() const { return owner_; }

 private:
  // Takes `record` out of whichever state list holds it.
  void detach(ServerRecord* record);
  // Creates a record at the front of records_ and of candidates_.
  ServerRecord* createRecord(const commons::SocketAddress& address, int32_t kind);
  // Moves the parked record at `address` with `kind`, if any, to the front
  // of the candidates, freed.
  void unpark(const commons::SocketAddress& address, int32_t kind);
  void pickFamily(const std::vector<std::string>& texts, bool ipv4, std::set<std::string>& seen,
                  bool shuffle, std::vector<std::string>& picks) const;

  IServerListOwner* owner_;
  commons::TickSource tick_;
  std::list<ServerRecord> records_;
  StateList candidates_;
  StateList in_flight_;
  StateList parked_;
  uint8_t secure_mode_ = 1;
  std::map<int32_t, uint16_t> port_overrides_;
  const char* log_tag_ = "rlbs";
  const char* log_name_ = "RLBS";
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_SERVER_LIST_PENDING_REQUEST_LIST_H_
