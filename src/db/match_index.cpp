#include "db/match_index.h"

#include <algorithm>

namespace quindle {

namespace {

using IndexEntry = MatchIndex::Entry;

// FNV-1a over the values and their count; equal lists give equal keys, different lists almost
// never do (and are told apart by comparing them).
uint64_t list_key(const uint32_t* values, size_t count) {
  uint64_t h = 0xCBF29CE484222325u ^ count;
  for (size_t i = 0; i < count; ++i) {
    h ^= values[i];
    h *= 0x100000001B3u;
  }
  return h;
}

// A record matches a fingerprint of `count` values when its stated count and its list both
// have that length and the values are equal.
bool record_matches(const DatRecord& record, const std::vector<uint32_t>& sorted) {
  return record.crc_count == sorted.size() && record.crcs.size() == sorted.size() &&
         std::equal(record.crcs.begin(), record.crcs.end(), sorted.begin());
}

}  // namespace

void build_match_index(Database& db) {
  std::vector<IndexEntry> entries;
  const unsigned last = std::min<size_t>(db.count, db.records.size());
  entries.reserve(last);
  for (unsigned i = 1; i < last; ++i) {
    const DatRecord& record = db.records[i];
    // A record whose list is not as long as it says never matches anything.
    if (record.crc_count != record.crcs.size()) continue;
    entries.push_back({list_key(record.crcs.data(), record.crcs.size()), i});
  }
  // Sorted by key, and by record number among equal keys, so the first entry of a key whose
  // list is equal is the lowest-numbered such record.
  std::sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return a.key != b.key ? a.key < b.key : a.record < b.record;
  });
  db.index.entries = std::move(entries);
}

void clear_match_index(Database& db) {
  std::vector<IndexEntry>().swap(db.index.entries);
}

DatRecord* find_indexed(Database& db, const std::vector<uint32_t>& sorted) {
  const uint64_t key = list_key(sorted.data(), sorted.size());
  const std::vector<IndexEntry>& index = db.index.entries;
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [](const IndexEntry& e, uint64_t k) { return e.key < k; });
  // A record the table no longer has (it was released without the index) is never found.
  const unsigned last = std::min<size_t>(db.count, db.records.size());
  for (; it != index.end() && it->key == key; ++it) {
    if (it->record >= last) continue;
    DatRecord& record = db.records[it->record];
    if (record_matches(record, sorted)) return &record;
  }
  return nullptr;
}

DatRecord* find_linear(Database& db, const std::vector<uint32_t>& sorted) {
  const unsigned last = std::min<size_t>(db.count, db.records.size());
  for (unsigned i = 1; i < last; ++i) {
    if (record_matches(db.records[i], sorted)) return &db.records[i];
  }
  return nullptr;
}

}  // namespace quindle
