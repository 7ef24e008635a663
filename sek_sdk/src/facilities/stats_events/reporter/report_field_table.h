#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_FIELD_TABLE_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_FIELD_TABLE_H_

// A report event's conversion as a table: each row names a field of the
// event's message (as the schema spells it) and the record member that goes
// there. The table fills the common header too, unless told the message has
// none, and the conversion adds only what is more than a copy:
//
//   std::string QuitReportEvent::convert() const {
//     using R = QuitReportEvent;
//     return convertByTable(*this, io__qovix__pb__kemsdk__quit__descriptor,
//                           {{"dnsParsedTime", &R::dnsParsedTime}});
//   }
//
// A conversion with more to it fills a ReportEventType from
// reportFieldTable<R>(...) and adds the rest itself.
//
// Numbers are written into the message as the field's own type, as an
// assignment would convert them; an empty text leaves its field at the
// default. Field names are matched without regard to ASCII case, once, when
// the table is made; a row that names no field of the right kind is a
// programming error and aborts there.
//
// A table is made once and only read afterwards: any thread may convert
// with it.

#include <protobuf-c/protobuf-c.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_type.h"

namespace qovix {
namespace rtc {

// Whether a message carries the common header (sid, cname, cid, lts, ip,
// uid, success, elapse, peer), whose rows the table then adds itself: sid,
// ip (where the message has it), lts, elapse, cname, cid and uid (success
// and peer are the event's own rows).
enum class ReportHeader { kCommon, kNone };

template <typename Record>
class ReportFieldRow {
 public:
  enum class Kind { kInt32, kInt64, kBool, kText, kTextList };

  constexpr ReportFieldRow(const char* field, int32_t Record::*member)
      : field_(field), kind_(Kind::kInt32), int32_(member) {}
  constexpr ReportFieldRow(const char* field, int64_t Record::*member)
      : field_(field), kind_(Kind::kInt64), int64_(member) {}
  constexpr ReportFieldRow(const char* field, bool Record::*member)
      : field_(field), kind_(Kind::kBool), bool_(member) {}
  constexpr ReportFieldRow(const char* field, std::string Record::*member)
      : field_(field), kind_(Kind::kText), text_(member) {}
  constexpr ReportFieldRow(const char* field, std::vector<std::string> Record::*member)
      : field_(field), kind_(Kind::kTextList), list_(member) {}

  const char* field() const { return field_; }
  Kind kind() const { return kind_; }
  bool isText() const { return kind_ == Kind::kText || kind_ == Kind::kTextList; }
  // The member's value as the widest number (for number rows).
  int64_t number(const Record& record) const {
    switch (kind_) {
      case Kind::kInt32:
        return record.*int32_;
      case Kind::kInt64:
        return record.*int64_;
      case Kind::kBool:
        return record.*bool_ ? 1 : 0;
      case Kind::kText:
      case Kind::kTextList:
        break;
    }
    return 0;
  }
  const std::string& text(const Record& record) const { return record.*text_; }
  const std::vector<std::string>& list(const Record& record) const { return record.*list_; }

 private:
  const char* field_;
  Kind kind_;
  union {
    int32_t Record::*int32_;
    int64_t Record::*int64_;
    bool Record::*bool_;
    std::string Record::*text_;
    std::vector<std::string> Record::*list_;
  };
};

// Binds the text field `field` of `event` to `value`; an empty text leaves
// the field at its default and needs no binding.
inline void setReportText(ReportEventType& event, const char* field, const std::string& value) {
  if (value.empty()) return;
  if (std::string* text = event.field(field)) *text = value;
}

// Writes `value` into the number field `field` of `message`, converted to
// the field's type. False for a field that holds no number.
bool writeReportNumber(ProtobufCMessage* message, const ProtobufCFieldDescriptor& field,
                       int64_t value);
// The field of `message` called `name` (ASCII case ignored) that holds text
// (`text`) or a number, singular or `repeated`; null when there is none.
const ProtobufCFieldDescriptor* findReportField(const ProtobufCMessageDescriptor& message,
                                                const char* name, bool text, bool repeated);

template <typename Record>
class ReportFieldTable {
 public:
  using Row = ReportFieldRow<Record>;

  ReportFieldTable(const ProtobufCMessageDescriptor& message, std::initializer_list<Row> rows,
                   ReportHeader header = ReportHeader::kCommon)
      : message_(message) {
    if (header == ReportHeader::kCommon) {
      // The header's rows, in the order the conversions have always
      // written them.
      for (const Row& row :
           {Row("sid", &ReportEventInfo::sid), Row("ip", &ReportEventInfo::ip),
            Row("lts", &ReportEventInfo::lts), Row("elapse", &ReportEventInfo::elapse),
            Row("cname", &ReportEventInfo::cname), Row("cid", &ReportEventInfo::cid),
            Row("uid", &ReportEventInfo::uid)}) {
        add(row, /*optional=*/std::strcmp(row.field(), "ip") == 0);
      }
    }
    for (const Row& row : rows) add(row, /*optional=*/false);
  }
  ReportFieldTable(const ReportFieldTable&) = delete;
  ReportFieldTable& operator=(const ReportFieldTable&) = delete;

  const ProtobufCMessageDescriptor& message() const { return message_; }

  // Writes every row of `record` into `event`, a message of this table's
  // type.
  void fill(const Record& record, ReportEventType& event) const {
    for (const Resolved& resolved : rows_) {
      const Row& row = resolved.row;
      switch (row.kind()) {
        case Row::Kind::kText:
          setReportText(event, resolved.field->name, row.text(record));
          break;
        case Row::Kind::kTextList: {
          const std::vector<std::string>& values = row.list(record);
          if (std::vector<std::string>* list = event.repeatedField(resolved.field->name)) {
            list->insert(list->end(), values.begin(), values.end());
          }
          break;
        }
        case Row::Kind::kInt32:
        case Row::Kind::kInt64:
        case Row::Kind::kBool:
          writeReportNumber(event.rawMessage(), *resolved.field, row.number(record));
          break;
      }
    }
  }

  // The packed envelope of `record` when the table says all there is.
  std::string convert(const Record& record) const {
    ReportEventType event(message_);
    fill(record, event);
    return packEnvelope(record.id, event);
  }

 private:
  struct Resolved {
    Row row;
    const ProtobufCFieldDescriptor* field;
  };

  void add(const Row& row, bool optional) {
    const bool repeated = row.kind() == Row::Kind::kTextList;
    const ProtobufCFieldDescriptor* field =
        findReportField(message_, row.field(), row.isText(), repeated);
    if (field == nullptr && optional) return;
    if (field == nullptr) {
      fprintf(stderr, "report field table of %s: no field %s of that kind\n", message_.name,
              row.field());
      abort();
    }
    rows_.push_back({row, field});
  }

  const ProtobufCMessageDescriptor& message_;
  std::vector<Resolved> rows_;
};

// The table of Record's message, made from the rows of the first call (one
// conversion per record type asks for it, always with the same rows) and
// kept for the life of the process.
template <typename Record>
const ReportFieldTable<Record>& reportFieldTable(const ProtobufCMessageDescriptor& message,
                                                 std::initializer_list<ReportFieldRow<Record>> rows,
                                                 ReportHeader header = ReportHeader::kCommon) {
  static const ReportFieldTable<Record>* table =
      new ReportFieldTable<Record>(message, rows, header);
  return *table;
}

// The packed envelope of `record` through its table, for the conversions
// that are a table and nothing more.
template <typename Record>
std::string convertByTable(const Record& record, const ProtobufCMessageDescriptor& message,
                           std::initializer_list<ReportFieldRow<Record>> rows,
                           ReportHeader header = ReportHeader::kCommon) {
  return reportFieldTable<Record>(message, rows, header).convert(record);
}

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_FIELD_TABLE_H_
