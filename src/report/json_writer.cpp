/*
 * Builds the JSON report as one string, appended to from front to back. The report is indexed
 * first; then each section function asks the top object for a key and writes that key's value
 * right behind it. All helpers hold references to the same string, so the order of calls is the
 * order of the output, and a nested object has to be closed before its parent gets another key.
 */
#include <string>
#include <string_view>
#include <vector>

#include "report/report_writers.h"
#include "report/text_encoding.h"

namespace quindle {

namespace {

// Members of one object, written in the order they are added.
class Object {
 public:
  // `lines`: each member on a line of its own.
  explicit Object(std::string& out, bool lines = false) : out_(out), lines_(lines) {
    // The opening brace is written on construction and the closing one on destruction, so the C++
    // scope of an Object is the extent of the JSON object.
    out_ += lines_ ? "{\n" : "{";
  }
  ~Object() { out_ += lines_ ? "\n}" : "}"; }
  // A copy would write a second closing brace when destroyed.
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Writes the separator and the name, then returns the output so that the caller can append the
  // value. Exactly one value has to follow each call, or the JSON is malformed. The name goes out
  // unescaped.
  std::string& key(const char* name) {
    if (!first_) out_ += lines_ ? ",\n" : ",";
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return out_;
  }
  void number(const char* name, unsigned value) { key(name) += std::to_string(value); }
  void boolean(const char* name, bool value) { key(name) += value ? "true" : "false"; }
  // No quotes are added here, unlike in keyword(): append_json_string has to supply them along
  // with the escaping.
  void text(const char* name, std::string_view bytes) { append_json_string(key(name), bytes); }
  // For fixed words only: the value is quoted but not escaped, so a quote or backslash in it would
  // break the output.
  void keyword(const char* name, const char* value) { key(name) += '"' + std::string(value) + '"'; }

 private:
  std::string& out_;
  bool lines_;
  bool first_ = true;
};

void summary(Object& top, const ReportSummary& s) {
  std::string& out = top.key("summary");
  Object o(out);
  o.number("images", s.images);
  o.number("identified", s.identified);
  o.number("moved_to_ren", s.moved_to_ren);
  o.number("moved_to_dupes", s.moved_to_dupes);
  o.number("renamed_in_place", s.renamed_in_place);
  o.number("not_in_datfile", s.not_in_datfile);
  o.number("records_held", s.records_held);
  o.number("records", s.records);
  o.number("dumped", s.dumped);
}

void counts(Object& top, const ReportIndex& index) {
  {
    // The inner block ends this object before the next key is added to top; otherwise
    // "images_by_state" would land inside it.
    Object o(top.key("records_by_status"));
    o.number("held_before", index.records.held_before);
    o.number("found", index.records.found);
    o.number("missing", index.records.missing);
    o.number("with_duplicates", index.records.with_duplicates);
  }
  Object o(top.key("images_by_state"));
  o.number("identified", index.images.identified);
  o.number("unknown", index.images.unknown);
  o.number("dumped", index.images.dumped);
  o.number("empty", index.images.empty);
  o.number("unopenable", index.images.unopenable);
  o.number("damaged", index.images.damaged);
  o.number("duplicates", index.images.duplicates);
}

// Writes an array with one object per line: two groups give "[", a line for each with a comma
// after the first, then "]" on its own line; no groups give "[]". With `years` set, each entry is
// labelled by a numeric "year" instead of a "name" text.
void group_list(Object& totals, const char* name, const std::vector<GroupTotal>& groups,
                bool years) {
  std::string& out = totals.key(name);
  out += '[';
  for (size_t i = 0; i < groups.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    // Destroyed at the end of each pass, so its brace is closed before the next separator.
    Object o(out);
    if (years) {
      o.number("year", groups[i].year);
    } else {
      o.text("name", groups[i].name);
    }
    o.number("held", groups[i].held);
    o.number("total", groups[i].total);
  }
  out += groups.empty() ? "]" : "\n]";
}

void totals(Object& top, const CollectionModel& model) {
  const GroupTotals t = group_totals(model);
  Object o(top.key("totals"));
  group_list(o, "publishers", t.publishers, false);
  group_list(o, "years", t.years, true);
  group_list(o, "groups", t.groups, false);
}

void record(std::string& out, const ReportRecord& r, const std::vector<size_t>& images,
            bool duplicates) {
  Object o(out);
  o.number("number", r.number);
  o.text("title", r.title);
  o.text("publisher", r.publisher);
  o.text("crack_a", r.crack_a);
  o.text("crack_b", r.crack_b);
  o.number("date", r.date);
  o.number("crc_count", r.crc_count);
  o.keyword("status", status_name(r.status));
  o.boolean("duplicate", duplicates);
  // `list` is the same string as `out`, so the array has to be finished before another member is
  // added to `o`.
  std::string& list = o.key("images");
  list += '[';
  for (size_t i = 0; i < images.size(); ++i) {
    if (i != 0) list += ',';
    list += std::to_string(images[i]);
  }
  list += ']';
}

void image(std::string& out, const CollectionModel& model, const ReportImage& im, bool duplicate) {
  Object o(out);
  const ImageState state = image_state(model, im);
  o.text("path", im.path);
  o.text("new_path", im.new_path);
  o.keyword("state", state_name(state));
  // im.record is written only for an identified image; in other states the key stays, with null as
  // its value.
  if (state == ImageState::IDENTIFIED) {
    o.number("record", im.record);
  } else {
    o.key("record") += "null";
  }
  o.boolean("old_fingerprint", im.by_old_fingerprint);
  o.boolean("duplicate", duplicate);
  o.keyword("placement", placement_name(im.placement));
  o.keyword("reason", left_reason_name(im.left_reason));
  o.text("reason_detail", im.left_detail);
  o.number("files", im.file_count);
  std::string& crcs = o.key("fingerprint");
  crcs += '[';
  for (size_t i = 0; i < im.fingerprint.size(); ++i) {
    // The opening quote carries the comma from the second CRC on; each CRC is a string of hex
    // digits, not a JSON number.
    crcs += i == 0 ? "\"" : ",\"";
    append_hex8(crcs, im.fingerprint[i]);
    crcs += '"';
  }
  crcs += ']';
  o.boolean("damaged", im.damaged);
  std::string& messages = o.key("messages");
  messages += '[';
  for (size_t i = 0; i < im.messages.size(); ++i) {
    if (i != 0) messages += ',';
    append_json_string(messages, im.messages[i]);
  }
  messages += ']';
  // Only where the line is worth adding to the datfile.
  const bool line = state == ImageState::UNKNOWN || state == ImageState::DUMPED;
  // The key is written in every state, with an empty text where the line does not apply.
  o.text("dump_line", line ? std::string_view(im.dump_line) : std::string_view());
}

}  // namespace

std::string write_json(const CollectionModel& model) {
  const ReportIndex index = index_report(model);
  std::string out;
  // A size estimate to save reallocations, not a limit: 100 records and 50 images reserve 4096 +
  // 16000 + 12000 = 32096 bytes.
  out.reserve(4096 + 160 * model.records.size() + 240 * model.images.size());
  {
    // The enclosing block makes top write its closing brace before the final newline is added and
    // the string is returned.
    Object top(out, true);
    top.number("format_version", REPORT_FORMAT_VERSION);
    top.text("tool", model.tool_version);
    top.keyword("mode", mode_name(model.mode));
    top.text("version_text", model.version_text);
    top.text("base_directory", model.base_directory);
    top.boolean("stopped", model.stopped);
    top.text("stop_reason", model.stop_reason);
    summary(top, model.summary);
    counts(top, index);
    totals(top, model);
    std::string& records = top.key("records");
    records += '[';
    for (size_t r = 0; r < model.records.size(); ++r) {
      records += r == 0 ? "\n" : ",\n";
      // Relies on the index holding an entry for each record, in the model's order.
      record(records, model.records[r], index.images_of[r], index.has_duplicates[r]);
    }
    records += model.records.empty() ? "]" : "\n]";
    std::string& images = top.key("images");
    images += '[';
    for (size_t i = 0; i < model.images.size(); ++i) {
      images += i == 0 ? "\n" : ",\n";
      image(images, model, model.images[i], index.duplicate[i]);
    }
    images += model.images.empty() ? "]" : "\n]";
  }
  out += '\n';
  return out;
}

}  // namespace quindle
