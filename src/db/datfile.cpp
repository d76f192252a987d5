#include "db/datfile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/message_sink.h"
#include "db/identify.h"
#include "db/match_index.h"
#include "platform/platform.h"

namespace quindle {

namespace {

constexpr size_t TITLE_LIMIT = 100;
constexpr size_t PUBLISHER_LIMIT = 30;
constexpr size_t CRACK_A_LIMIT = 10;
constexpr size_t CRACK_B_LIMIT = 20;
constexpr size_t NUMBER_LIMIT = 100;
constexpr size_t VERSION_LIMIT = 19;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Skips white space and one sign; true when the sign was '-'.
bool skip_prefix(const std::string& text, size_t& i) {
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  return negative;
}

// Whether a count field's text, as written, is a count at all: negative, or beyond 65535, it
// would be taken modulo 65536 and read thousands of the following lines as its CRCs.
bool count_in_range(const std::string& text) {
  size_t i = 0;
  const bool negative = skip_prefix(text, i);
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    if (value > 0xFFFF) return false;
    if (negative && value != 0) return false;
  }
  return true;
}

// The file's line feeds, counted in blocks, no further than one past the records the table
// holds.
size_t count_line_feeds(const ByteSource& file) {
  std::vector<uint8_t> block(1 << 16);
  size_t line_feeds = 0;
  uint64_t at = 0;
  for (;;) {
    const size_t got = file.read_at(at, block.data(), block.size());
    line_feeds += static_cast<size_t>(std::count(block.data(), block.data() + got, '\n'));
    at += got;
    if (got < block.size() || line_feeds > DAT_MAX_STORED) break;
  }
  return line_feeds;
}

// Gives the table a slot numbered `k`, doubling its room when it is full; false, after saying
// so, when the room cannot be had.
bool make_room(Database& db, unsigned k) {
  std::vector<DatRecord>& records = db.records;
  if (k < records.size()) return true;
  if (records.size() == records.capacity()) {
    const size_t room =
        std::min<size_t>(std::max<size_t>(64, 2 * records.capacity()), size_t{DAT_MAX_STORED} + 1);
    try {
      records.reserve(room);
    } catch (const std::bad_alloc&) {
      db.out.print(Stream::ERR, "Memory allocation of %u records failed in LoadDat()\n",
                   static_cast<unsigned>(room));
      return false;
    }
  }
  records.emplace_back();
  return true;
}

// Skips what is left of the line a field ended on; `end` is what ended it.
void skip_rest_of_line(DatReader& reader, int end) {
  while (end != '\n' && end != DatReader::END) end = reader.get();
}

}  // namespace

int DatReader::get() {
  if (at_end_) return END;
  const int c = file_.get();
  if (c < 0) {
    at_end_ = true;
    return END;
  }
  if (c == '\r' && file_.peek() == '\n') {
    (void)file_.get();
    ++line_;
    return '\n';
  }
  // A lone CR is an ordinary character.
  if (c == '\n') ++line_;
  return c;
}

DatReader::Place DatReader::mark() const {
  return Place{file_.position(), line_, at_end_};
}

void DatReader::return_to(const Place& place) {
  file_.seek(place.position);
  at_end_ = place.at_end;
  line_ = place.line;
}

int read_dat_field(DatReader& reader, char separator, std::string& destination, size_t limit,
                   MessageSink& out) {
  destination.clear();
  int end = DatReader::END;
  for (;;) {
    end = reader.get();
    if (end == DatReader::END || end == separator || end == '\n') break;
    destination.push_back(static_cast<char>(end));
    if (destination.size() == limit + 1) {
      size_t length = destination.size();
      for (;;) {
        end = reader.get();
        if (end == DatReader::END || end == separator || end == '\n') break;
        ++length;
      }
      out.print(Stream::OUT, "Err: LoadDat() record exceeds boundaries:\n%u\t%s\n",
                static_cast<unsigned>(length - 1), destination.c_str());
      break;
    }
  }
  // The record's texts are C strings: a NUL byte ends them.
  destination.resize(std::strlen(destination.c_str()));
  return end;
}

uint16_t dat_decimal(const std::string& text) {
  size_t i = 0;
  const bool negative = skip_prefix(text, i);
  uint32_t value = 0;  // kept modulo 65536 as the digits come
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = (value * 10 + static_cast<uint32_t>(text[i] - '0')) & 0xFFFF;
    ++i;
  }
  if (negative) value = (0x10000 - value) & 0xFFFF;
  return static_cast<uint16_t>(value);
}

uint32_t dat_hex(const std::string& text) {
  size_t i = 0;
  const bool negative = skip_prefix(text, i);
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    i += 2;
  }
  uint64_t value = 0;
  while (i < text.size() && hex_digit(text[i]) >= 0) {
    value = value * 16 + static_cast<uint64_t>(hex_digit(text[i]));
    if (value > 0xFFFFFFFFu) value = 0x100000000u;  // saturates; clamped below
    ++i;
  }
  uint32_t result = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
  if (negative) result = 0u - result;
  return result;
}

namespace {

// A datfile holds a record a line, and the empty one after the last line feed: with slot 0,
// as many slots as line feeds and one more, taken at once, so that the table is not moved
// while it fills. One whose records do not keep to lines grows it.
void reserve_a_slot_a_line(Database& db, const ByteSource& file) {
  try {
    db.records.reserve(std::min<size_t>(count_line_feeds(file), DAT_MAX_STORED) + 1);
  } catch (const std::bad_alloc&) {
    // Then it grows from a smaller room, as far as it can.
  }
}

// The version text: the first line, line feed included, at most VERSION_LIMIT characters.
void read_version_text(DatReader& reader, std::string& version_text) {
  version_text.clear();
  while (version_text.size() < VERSION_LIMIT) {
    const int c = reader.get();
    if (c == DatReader::END) break;
    version_text.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // Like the record's texts, the version text is a C string: a NUL byte ends it.
  version_text.resize(std::strlen(version_text.c_str()));
}

// The fields before the CRC count: the texts and the date.
void read_record_texts(DatReader& reader, DatRecord& record, std::string& field, MessageSink& out) {
  read_dat_field(reader, ';', record.title, TITLE_LIMIT, out);
  read_dat_field(reader, ';', record.publisher, PUBLISHER_LIMIT, out);
  read_dat_field(reader, ';', record.crack_a, CRACK_A_LIMIT, out);
  read_dat_field(reader, ';', record.crack_b, CRACK_B_LIMIT, out);
  read_dat_field(reader, ';', field, NUMBER_LIMIT, out);
  record.date = dat_decimal(field);
}

// Where the CRC count field of a record stood, and what ended it.
struct CountField {
  unsigned line = 0;
  int end = DatReader::END;
};

// The CRC count of record `k` into record.crc_count. A wrong count would take the records after
// it as its CRCs: the record is kept without any, so that it never matches, and the next line
// is the next record.
CountField read_crc_count(DatReader& reader, unsigned k, DatRecord& record, std::string& field,
                          MessageSink& out) {
  CountField count;
  count.line = reader.line();
  count.end = read_dat_field(reader, ';', field, NUMBER_LIMIT, out);
  record.crc_count = dat_decimal(field);
  if (!count_in_range(field)) {
    out.print(Stream::OUT,
              "Err: LoadDat() record %u (line %u) has a CRC count of %s; it is kept without "
              "CRCs and the rest of its line is skipped\n",
              k, count.line, field.c_str());
    record.crc_count = 0;
    skip_rest_of_line(reader, count.end);
  }
  return count;
}

// The CRCs of record `k`, sorted, into record.crcs; false, after saying so and clearing the
// record, when their room cannot be had.
bool read_crcs(DatReader& reader, unsigned k, const CountField& count, DatRecord& record,
               std::vector<uint32_t>& scratch, std::string& field, MessageSink& out) {
  const DatReader::Place crcs_start = reader.mark();
  try {
    scratch.resize(record.crc_count);
    record.crcs.reserve(record.crc_count);
  } catch (const std::bad_alloc&) {
    out.print(Stream::ERR, "Memory allocation of %u ints failed in LoadDat()\n",
              static_cast<unsigned>(record.crc_count));
    record = DatRecord{};
    return false;
  }
  bool file_ended = false;
  for (uint32_t& crc : scratch) {
    file_ended = file_ended || reader.at_end();
    read_dat_field(reader, ';', field, NUMBER_LIMIT, out);
    crc = dat_hex(field);
  }
  if (file_ended) {
    // The count took every line after it, and still found too few CRCs.
    reader.return_to(crcs_start);
    out.print(Stream::OUT,
              "Err: LoadDat() record %u (line %u) has a CRC count of %u, but the datfile ends "
              "before all of them; it is kept without CRCs and the rest of its line is "
              "skipped\n",
              k, count.line, static_cast<unsigned>(record.crc_count));
    record.crc_count = 0;
    scratch.clear();
    std::vector<uint32_t>().swap(record.crcs);
    skip_rest_of_line(reader, count.end);
  }
  std::sort(scratch.begin(), scratch.end());
  record.crcs.assign(scratch.begin(), scratch.end());
  return true;
}

// Reads the records into the table from slot 1 on, setting db.count as they come.
void read_records(Database& db, DatReader& reader) {
  MessageSink& out = db.out;
  std::vector<uint32_t> scratch;
  std::string field;
  for (unsigned k = 1; !reader.at_end(); ++k) {
    if (!make_room(db, k)) {
      db.count = k - 1;
      return;
    }
    DatRecord& record = db.records[k];
    record.have = 0;
    read_record_texts(reader, record, field, out);
    const CountField count = read_crc_count(reader, k, record, field, out);
    if (!read_crcs(reader, k, count, record, scratch, field, out)) {
      db.count = k - 1;
      return;
    }
    db.count = k;
    // The last record stored never takes part, so the file may end with this one; a record
    // after it would have a number the have file cannot hold.
    if (k == DAT_MAX_STORED) {
      if (!reader.at_end()) {
        out.print(Stream::ERR, "Too many ingredients: %u.\n", DAT_MAX_STORED);
        db.records_left_out = true;
      }
      return;
    }
  }
}

// The table cut to the records read.
void trim_table(Database& db) {
  db.records.resize(db.count + 1);
  // Lines that are not records each (fields spread over several) leave room unused.
  if (db.records.capacity() - db.records.size() > db.records.size() / 8) {
    db.records.shrink_to_fit();
  }
}

}  // namespace

unsigned LoadDat(Database& db) {
  clear_match_index(db);
  std::vector<DatRecord>().swap(db.records);
  db.count = 0;
  db.records_left_out = false;

  std::unique_ptr<ByteSource> file = db.os.open_file_source(db.profile.dat_file_name);
  if (!file) return 0;
  reserve_a_slot_a_line(db, *file);
  DatReader reader(*file);
  read_version_text(reader, db.version_text);
  if (!make_room(db, 0)) return 0;
  read_records(db, reader);
  file.reset();
  trim_table(db);

  build_match_index(db);
  load_have(db);
  return db.count;
}

}  // namespace quindle
