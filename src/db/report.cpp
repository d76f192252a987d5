/*
 * Prints an image's path and its record's fields as one block on the OUT stream.
 */
#include "db/report.h"

namespace quindle {

void print_info(MessageSink& out, const std::string& path, const DatRecord& record) {
  out.print(Stream::OUT,
            "\n____________\n%s\nGame: %-50s Crack: %s-%s\nPublisher: %-20s Date: ", path.c_str(),
            record.title.c_str(), record.crack_a.c_str(), record.crack_b.c_str(),
            record.publisher.c_str());
  // A date of 0 leaves the label without a value.
  if (record.date != 0) out.print(Stream::OUT, "%-5u", static_cast<unsigned>(record.date));
}

}  // namespace quindle
