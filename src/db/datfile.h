// The datfile (C64.dat): a version line, then one record per disk,
//   title;publisher;crack_a;crack_b;date;count;CRC;CRC;...
// and its loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/message_sink.h"
#include "db/database.h"

namespace quindle {

// Loads the bound datfile into `db` and then the have file; the number of records stored, 0
// when no database is available.
[[nodiscard]] unsigned LoadDat(Database& db);

// The datfile as the loader reads it: byte by byte, in binary, with CR LF folded to LF. The
// end of the file counts as reached once a read has run into it.
class DatReader {
 public:
  static constexpr int END = -1;

  explicit DatReader(const ByteSource& file) : file_(file) {}
  // The next character, or END.
  int get();
  bool at_end() const { return at_end_; }
  // The number of the line the next character is read from, from 1.
  unsigned line() const { return line_; }

  // A place in the file to come back to.
  struct Place {
    uint64_t position = 0;
    unsigned line = 0;
    bool at_end = false;
  };
  [[nodiscard]] Place mark() const;
  void return_to(const Place& place);

 private:
  SourceReader file_;
  bool at_end_ = false;
  unsigned line_ = 1;
};

// Reads one field, ended by `separator`, a line feed or the end of the file (the terminator
// is consumed). Keeps at most limit + 1 characters; a field that reaches limit + 1 is
// reported on stdout and its surplus dropped. The text ends at a NUL byte, if any. Returns
// what ended it: the separator, '\n' or DatReader::END.
int read_dat_field(DatReader& reader, char separator, std::string& destination, size_t limit,
                   MessageSink& out);

// Field conversions: decimal modulo 65536, and hexadecimal clamped to 32 bits.
[[nodiscard]] uint16_t dat_decimal(const std::string& text);
[[nodiscard]] uint32_t dat_hex(const std::string& text);

}  // namespace quindle
