// SPDX-License-Identifier: MIT
#include "reports/web_json.h"

#include <algorithm>

#include "textutil/cp437.h"

namespace korven {

namespace {

// The name a name field holds: up to its first NUL byte, as the list shows it.
std::string_view NameOfField(std::string_view field) { return field.substr(0, std::min(field.find('\0'), field.size())); }

PackedStamp StampAt(const char* record, std::size_t offset) {
  return static_cast<PackedStamp>(ReadLE16(record + offset)) |
         (static_cast<PackedStamp>(ReadLE16(record + offset + 2)) << 16);
}

void AppendStamp(std::string& out, PackedStamp stamp) {
  char text[kIsoStampTextLength];
  out.push_back('"');
  out.append(text, PutIsoStampText(text, stamp));
  out.push_back('"');
}

void AppendKey(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view cp437) {
  constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char byte : cp437) {
    const char32_t c = Cp437Character(static_cast<unsigned char>(byte));
    switch (c) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\b': out.append("\\b"); continue;
      case '\f': out.append("\\f"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      default: break;
    }
    if (c < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      AppendUtf8(out, c);
    }
  }
  out.push_back('"');
}

std::string WebJsonFile(const CallerLog& log, const ListedCalls& listed, const HourMinutes& minutes,
                        std::string_view boxName, const Date& reportedDay, std::uint8_t taskCount) {
  std::string out;
  out.reserve(256 + listed.Count * 192);
  out.push_back('{');
  AppendKey(out, "board");
  AppendJsonString(out, boxName);
  out.push_back(',');
  AppendKey(out, "day");
  out.push_back('"');
  out.append(IsoDateText(reportedDay));
  out.append("\",");
  AppendKey(out, "lines");
  out.append(std::to_string(taskCount));
  out.push_back(',');
  AppendKey(out, "load");
  out.push_back('[');
  for (std::size_t hour = 0; hour < minutes.size(); ++hour) {
    if (hour > 0) out.push_back(',');
    out.append(std::to_string(minutes[hour]));
  }
  out.append("],");
  AppendKey(out, "calls");
  out.push_back('[');
  bool first = true;
  for (std::size_t index : listed.Indexes()) {
    const char* record = log.View().data() + index * kRecordSize;
    if (!first) out.push_back(',');
    first = false;
    out.push_back('{');
    AppendKey(out, "name");
    AppendJsonString(out, NameOfField(std::string_view(record + record_offset::kCallerName, kCallerNameSize)));
    out.push_back(',');
    AppendKey(out, "login");
    AppendStamp(out, StampAt(record, record_offset::kLoginStamp));
    out.push_back(',');
    AppendKey(out, "logoff");
    AppendStamp(out, StampAt(record, record_offset::kLogoffStamp));
    out.push_back(',');
    AppendKey(out, "down_kb");
    out.append(std::to_string(ReadLE16(record + record_offset::kDownloadKb)));
    out.push_back(',');
    AppendKey(out, "up_kb");
    out.append(std::to_string(ReadLE16(record + record_offset::kUploadKb)));
    out.push_back(',');
    AppendKey(out, "line");
    out.append(std::to_string(ReadLE16(record + record_offset::kTaskNumber)));
    out.push_back('}');
  }
  out.append("]}\n");
  return out;
}

}  // namespace korven
