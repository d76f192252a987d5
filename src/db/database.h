// The collection database of one run: the datfile's records, the index identification looks
// them up in, the version text, and the state of the have and miss files. One object, owned by
// run control and handed to what reads or changes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/message_sink.h"
#include "base/system_profile.h"
#include "platform/platform.h"

namespace quindle {

struct DatRecord {
  uint16_t crc_count = 0;
  uint16_t date = 0;           // 0: none shown
  uint8_t have = 0;            // the collection holds this disk
  std::string title;           // at most 101 characters
  std::string publisher;       // at most 31
  std::string crack_a;         // at most 11
  std::string crack_b;         // at most 21
  std::vector<uint32_t> crcs;  // ascending, exactly crc_count values
};

// The highest number a record that takes part may have: the have file stores record numbers in
// 16 bits. The loader stores one record more, the last, which never takes part.
inline constexpr unsigned DAT_MAX_RECORDS = 65535;
inline constexpr unsigned DAT_MAX_STORED = DAT_MAX_RECORDS + 1;

// The index behind find_match (match_index.h): a hash table over the records that can match,
// open addressing with linear probing. A slot holds the upper half of its list's hash and the
// record's number (0: the slot is free); of records with equal lists only the lowest-numbered
// is in it, the only one a look-up may find.
struct MatchIndex {
  struct Slot {
    uint32_t tag;
    uint32_t record;
  };
  std::vector<Slot> slots;  // a power of two, at least twice the records held; or none
};

// Where the have and miss files stand against the flags.
struct HaveFileState {
  bool held_since_write = false;    // a record became held after the last write
  bool checkpoint_written = false;  // a checkpoint was tried in this run
  uint64_t last_checkpoint_ms = 0;  // when
  bool foreign_have_file = false;   // the have file is of another version, not kept yet
  bool have_write_failed = false;   // a write of the have file failed in this run
  bool miss_write_failed = false;   // a write of the miss file failed in this run
  bool have_links_told = false;     // the have file's other links were looked for
  std::string failure_told;         // the last failed write reported: "<name> (<reason>)"
};

struct Database {
  Database(const SystemProfile& bound_profile, MessageSink& sink, platform::Platform& platform,
           const platform::BaseDirectory& collection = platform::BaseDirectory::current())
      : profile(bound_profile), out(sink), os(platform), base(collection) {}

  const SystemProfile& profile;         // the file names
  MessageSink& out;                     // the loader's and the have file's messages
  platform::Platform& os;               // every file the database writes
  const platform::BaseDirectory& base;  // the collection those files lie in

  // Slot 0 and one slot per record stored (at most DAT_MAX_STORED); records are stored from
  // slot 1 on, a record's number is its slot. The table grows while the datfile is read and
  // stays in place from then on.
  std::vector<DatRecord> records;
  // Records stored; 1 .. count - 1 take part in identification and the have/miss files.
  unsigned count = 0;
  // The datfile holds records past DAT_MAX_STORED, which were not read.
  bool records_left_out = false;
  // Empty at the start of a run; filled once, by make_version_line (dump mode) or by LoadDat.
  std::string version_text;
  MatchIndex index;
  HaveFileState have_state;

  // The number of a record of this database (its slot); 0 for a record held elsewhere.
  [[nodiscard]] unsigned number_of(const DatRecord& record) const {
    const std::less<const DatRecord*> before;
    const DatRecord* first = records.data();
    if (before(&record, first) || !before(&record, first + records.size())) return 0;
    return static_cast<unsigned>(&record - first);
  }
};

}  // namespace quindle
