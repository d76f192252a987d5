// The rename journal's reader and line parser over any bytes, as a collection may ship them:
// lines of any length, every field of every kind; a line taken is written back as it was read,
// and a line read again at its offset (as the undo does) is the same line.
#include <string>

#include "db/journal.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle;
  const MemorySource source(ByteView(data, size));
  JournalReader reader(source);
  JournalReader::Line line;
  while (reader.next(line)) {
    if (line.why != nullptr) continue;
    const std::string text(line.text);
    const ParsedLine parsed = parse_journal_line(text);
    if (parsed.entry) {
      std::string written = journal_line(*parsed.entry);
      written.pop_back();  // its line feed
      const ParsedLine back = parse_journal_line(written);
      if (!back.entry || back.entry->from != parsed.entry->from ||
          back.entry->to != parsed.entry->to || back.entry->size != parsed.entry->size ||
          back.entry->modified_ns != parsed.entry->modified_ns ||
          back.entry->record != parsed.entry->record || back.entry->kind != parsed.entry->kind) {
        __builtin_trap();
      }
    }
    JournalReader again(source, line.offset, line.number);
    JournalReader::Line same;
    if (!again.next(same) || same.text != text || same.number != line.number) __builtin_trap();
  }
  return 0;
}
