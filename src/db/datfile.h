// The datfile (C64.dat): a version line, then one record per disk,
//   title;publisher;crack_a;crack_b;date;count;CRC;CRC;...
// and its loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quindle {

struct DatRecord {
  uint16_t crc_count = 0;
  uint16_t date = 0;   // 0: none shown
  uint8_t have = 0;    // the collection holds this disk
  std::string title;      // at most 101 characters
  std::string publisher;  // at most 31
  std::string crack_a;    // at most 11
  std::string crack_b;    // at most 21
  std::vector<uint32_t> crcs;  // ascending
};

inline constexpr unsigned DAT_MAX_RECORDS = 6000;

// Slots 0..6000; records are stored from slot 1 on, a record's number is its slot.
extern std::vector<DatRecord> dat_records;
// Records stored; 1 .. dat_count - 1 take part in identification and the have/miss files.
extern unsigned dat_count;

// Loads the bound datfile and then the have file; the number of records stored, 0 when no
// database is available.
[[nodiscard]] unsigned LoadDat();

}  // namespace quindle
