#include "db/match_index.h"

#include <algorithm>

namespace quindle {

namespace {

using Slot = MatchIndex::Slot;

// FNV-1a over the values and their count, with a final mix so that the low bits (the home
// slot) and the high bits (the tag) both depend on every value. Equal lists give equal hashes;
// different lists almost never do, and are told apart by comparing them.
uint64_t list_hash(const uint32_t* values, size_t count) {
  uint64_t h = 0xCBF29CE484222325u ^ count;
  for (size_t i = 0; i < count; ++i) {
    h ^= values[i];
    h *= 0x100000001B3u;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  h ^= h >> 33;
  return h;
}

uint32_t tag_of(uint64_t hash) {
  return static_cast<uint32_t>(hash >> 32);
}

// A record matches a fingerprint of `count` values when its stated count and its list both
// have that length and the values are equal.
bool record_matches(const DatRecord& record, const std::vector<uint32_t>& sorted) {
  return record.crc_count == sorted.size() && record.crcs.size() == sorted.size() &&
         std::equal(record.crcs.begin(), record.crcs.end(), sorted.begin());
}

// A record whose list is not as long as it says never matches anything.
bool can_match(const DatRecord& record) {
  return record.crc_count == record.crcs.size();
}

}  // namespace

void build_match_index(Database& db) {
  clear_match_index(db);
  const unsigned last = std::min<size_t>(db.count, db.records.size());
  size_t candidates = 0;
  for (unsigned i = 1; i < last; ++i) candidates += can_match(db.records[i]) ? 1 : 0;
  if (candidates == 0) return;
  size_t size = 16;
  while (size < 2 * candidates) size *= 2;
  std::vector<Slot> slots(size, Slot{0, 0});
  const size_t mask = size - 1;
  // In ascending number: a record whose list an earlier one has is never found, and is left out.
  for (unsigned i = 1; i < last; ++i) {
    const DatRecord& record = db.records[i];
    if (!can_match(record)) continue;
    const uint64_t hash = list_hash(record.crcs.data(), record.crcs.size());
    const uint32_t tag = tag_of(hash);
    size_t at = static_cast<size_t>(hash) & mask;
    bool earlier = false;
    for (; slots[at].record != 0; at = (at + 1) & mask) {
      if (slots[at].tag == tag && db.records[slots[at].record].crcs == record.crcs) {
        earlier = true;
        break;
      }
    }
    if (!earlier) slots[at] = Slot{tag, i};
  }
  db.index.slots = std::move(slots);
}

void clear_match_index(Database& db) {
  std::vector<Slot>().swap(db.index.slots);
}

DatRecord* find_indexed(Database& db, const std::vector<uint32_t>& sorted) {
  const std::vector<Slot>& slots = db.index.slots;
  if (slots.empty()) return nullptr;
  const uint64_t hash = list_hash(sorted.data(), sorted.size());
  const uint32_t tag = tag_of(hash);
  const size_t mask = slots.size() - 1;
  // A record the table no longer has (it was released without the index) is never found.
  const unsigned last = std::min<size_t>(db.count, db.records.size());
  // The table is at most half full: a free slot ends every probe.
  for (size_t at = static_cast<size_t>(hash) & mask; slots[at].record != 0; at = (at + 1) & mask) {
    if (slots[at].tag != tag || slots[at].record >= last) continue;
    DatRecord& record = db.records[slots[at].record];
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
