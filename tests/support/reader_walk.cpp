/*
 * Drives a reader from construction to its last file or the file limit, and gathers the results in
 * one record.
 */
#include "support/reader_walk.h"

#include <memory>

#include "image/factory.h"

namespace quindle::test {

ReaderWalk walk_reader(ImageType type, Bytes& buffer, size_t max_files) {
  ReaderWalk w;
  RecordingSink sink;
  {
    // The reader is destroyed at the end of this block, before the sink is read, so messages from
    // its destructor would be included.
    std::unique_ptr<CImage> reader =
        create_image(type, buffer.data(), static_cast<uint32_t>(buffer.size()), sink);
    if (reader) {
      w.made = true;
      w.first_size = reader->next_file_size;
      uint32_t length = 0;
      while (w.files.size() < max_files) {
        const uint8_t* file = reader->next_file(length);
        if (file == nullptr) break;
        w.files.push_back({file, Bytes(file, file + length)});
      }
      w.error_flags = reader->error_flags;
    }
  }
  w.out = sink.text(Stream::OUT);
  w.err = sink.text(Stream::ERR);
  return w;
}

}  // namespace quindle::test
