/*
 * Writes the whole report as one table: a heading row, then a row per record in the model's order,
 * then a row per image in run order. Both kinds share one set of columns; `kind` tells them apart,
 * and a column that does not apply to a kind stays empty. write_csv derives the index once and
 * hands one Row to record_row and image_row, which clear it, fill it by column number and append
 * it to the text. Fields are held unquoted until append_to, so quoting is done in one place.
 */
#include <string>
#include <string_view>
#include <vector>

#include "report/report_writers.h"
#include "report/text_encoding.h"

namespace quindle {

namespace {

// The order must match the Column enum below, which indexes the same fields: a new column goes
// into both at the same position.
constexpr const char* COLUMNS[] = {
    "kind",      "number",          "title",  "publisher", "crack_a",     "crack_b",   "date",
    "crc_count", "status",          "images", "duplicate", "path",        "new_path",  "placement",
    "reason",    "old_fingerprint", "files",  "damaged",   "fingerprint", "dump_line", "messages"};
constexpr size_t COLUMN_COUNT = sizeof COLUMNS / sizeof COLUMNS[0];

// One row: its fields as they stand, quoted on output where RFC 4180 needs it. One object
// serves every row, so that its fields keep their memory.
class Row {
 public:
  Row() : fields_(COLUMN_COUNT) {}
  // A field to build in place.
  std::string& field(size_t column) { return fields_[column]; }
  // Empties the strings but keeps the vector at COLUMN_COUNT. A row builder calls this first,
  // since it sets only the columns of its kind and old values would otherwise stay in the rest.
  void clear() {
    for (std::string& field : fields_) field.clear();
  }
  // A number, a keyword or a text already shown as characters.
  void plain(size_t column, std::string_view value) { fields_[column].assign(value); }
  // A text from the datfile or the file system.
  void text(size_t column, std::string_view bytes) {
    // append_display adds to what is there, so the old value has to go first.
    fields_[column].clear();
    append_display(fields_[column], bytes);
  }
  void append_to(std::string& out) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (i != 0) out += ',';
      append_field(out, fields_[i]);
    }
    out += "\r\n";
  }

  static void append_field(std::string& out, const std::string& field) {
    // A spreadsheet takes these as the start of a formula: the ' makes the field a text.
    const bool guard = !field.empty() &&
                       (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@');
    const bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                       (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    // The quote comes before the guard, so that the ' lies inside the quoted text: =a,b is written
    // as "'=a,b".
    if (quote) out += '"';
    if (guard) out += '\'';
    for (const char c : field) {
      // A quote inside is doubled: a"b becomes "a""b". Such a field is quoted as a whole, because
      // the quote is among the characters searched for above.
      if (c == '"') out += '"';
      out += c;
    }
    if (quote) out += '"';
  }

 private:
  std::vector<std::string> fields_;
};

// Unscoped, so that its values convert to the size_t that Row takes.
enum Column : size_t {
  KIND,
  NUMBER,
  TITLE,
  PUBLISHER,
  CRACK_A,
  CRACK_B,
  DATE,
  CRC_COUNT,
  STATUS,
  IMAGES,
  DUPLICATE,
  PATH,
  NEW_PATH,
  PLACEMENT,
  REASON,
  OLD_FINGERPRINT,
  FILES,
  DAMAGED,
  FINGERPRINT,
  DUMP_LINE,
  MESSAGES
};

const char* yes_no(bool value) {
  return value ? "yes" : "no";
}

// The columns from PATH on belong to images and stay empty here. A date of 0 is written as 0, and
// DUPLICATE is "yes" or empty, where an image row says "yes" or "no".
void record_row(std::string& out, Row& row, const ReportRecord& record, size_t images,
                bool duplicates) {
  row.clear();
  row.plain(KIND, "record");
  row.plain(NUMBER, std::to_string(record.number));
  row.text(TITLE, record.title);
  row.text(PUBLISHER, record.publisher);
  row.text(CRACK_A, record.crack_a);
  row.text(CRACK_B, record.crack_b);
  row.plain(DATE, std::to_string(record.date));
  row.plain(CRC_COUNT, std::to_string(record.crc_count));
  row.plain(STATUS, status_name(record.status));
  row.plain(IMAGES, std::to_string(images));
  row.plain(DUPLICATE, duplicates ? "yes" : "");
  row.append_to(out);
}

// Gives the reason's name and, after a colon, the system's detail if there is one. With
// LeftReason::NONE the result is empty and a detail is not shown.
std::string reason_text(const ReportImage& image) {
  std::string reason = left_reason_name(image.left_reason);
  if (!reason.empty() && !image.left_detail.empty()) {
    reason += ": ";
    reason += image.left_detail;
  }
  return reason;
}

void image_row(std::string& out, Row& row, const CollectionModel& model, const ReportImage& image,
               bool duplicate) {
  row.clear();
  const ImageState state = image_state(model, image);
  row.plain(KIND, "image");
  // Without a match the number stays empty, so that no row names a record 0.
  if (state == ImageState::IDENTIFIED) row.plain(NUMBER, std::to_string(image.record));
  row.plain(STATUS, state_name(state));
  row.plain(DUPLICATE, yes_no(duplicate));
  row.text(PATH, image.path);
  row.text(NEW_PATH, image.new_path);
  row.plain(PLACEMENT, placement_name(image.placement));
  row.text(REASON, reason_text(image));
  row.plain(OLD_FINGERPRINT, yes_no(image.by_old_fingerprint));
  row.plain(FILES, std::to_string(image.file_count));
  row.plain(DAMAGED, yes_no(image.damaged));
  // Built in place. The row was cleared, so an empty field means that this is the first CRC and
  // needs no space before it.
  std::string& crcs = row.field(FINGERPRINT);
  for (const uint32_t crc : image.fingerprint) {
    if (!crcs.empty()) crcs += ' ';
    append_hex8(crcs, crc);
  }
  // Images in the other states leave the column empty, even if the model holds a line for them.
  if (state == ImageState::UNKNOWN || state == ImageState::DUMPED) {
    row.text(DUMP_LINE, image.dump_line);
  }
  std::string& messages = row.field(MESSAGES);
  for (size_t k = 0; k < image.messages.size(); ++k) {
    // The line break stays inside the field, which append_field then quotes, so several messages
    // still make one row.
    if (k != 0) messages += '\n';
    append_display(messages, image.messages[k]);
  }
  row.append_to(out);
}

}  // namespace

std::string write_csv(const CollectionModel& model) {
  // Its vectors run parallel to the model's records and images, so the loops below use one index
  // for both.
  const ReportIndex index = index_report(model);
  std::string out;
  // A rough guess to save reallocations: 1000 records and 500 images reserve 64 * 1001 + 160 * 500
  // = 144,064 bytes. The text may grow past it.
  out.reserve(64 * (model.records.size() + 1) + 160 * model.images.size());
  for (size_t i = 0; i < COLUMN_COUNT; ++i) {
    if (i != 0) out += ',';
    out += COLUMNS[i];
  }
  out += "\r\n";
  Row row;
  for (size_t r = 0; r < model.records.size(); ++r) {
    record_row(out, row, model.records[r], index.images_of[r].size(), index.has_duplicates[r]);
  }
  for (size_t i = 0; i < model.images.size(); ++i) {
    image_row(out, row, model, model.images[i], index.duplicate[i]);
  }
  return out;
}

}  // namespace quindle
