/*
 * Feeds text held in memory through the journal's own reader and line parser, collecting the
 * entries in order and counting the lines either of them turns down.
 */
#include "support/journal_text.h"

#include <cstdint>
#include <utility>

#include "base/byte_source.h"
#include "base/byte_view.h"

namespace quindle::test {

std::vector<JournalEntry> parse_journal(std::string_view text, size_t& skipped) {
  std::vector<JournalEntry> entries;
  skipped = 0;
  const MemorySource source(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  JournalReader reader(source);
  JournalReader::Line line;
  while (reader.next(line)) {
    // Blank lines are neither entries nor skipped lines.
    if (line.why == nullptr && line.text.empty()) continue;
    // A line the reader rejected is not parsed; the empty ParsedLine holds no entry, so it is
    // counted below.
    ParsedLine parsed = line.why == nullptr ? parse_journal_line(line.text) : ParsedLine{};
    if (parsed.entry) {
      entries.push_back(std::move(*parsed.entry));
    } else {
      ++skipped;
    }
  }
  return entries;
}

}  // namespace quindle::test
