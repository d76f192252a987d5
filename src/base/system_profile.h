// What depends on the selected system: the database file names, the reader factory and the
// extension table. Bound once by the command line and handed to what needs it.
#pragma once

#include <cstdint>
#include <memory>

namespace quindle {

class CImage;
class MessageSink;

// A reader over `buffer` for the type code `type` (negative: detect from the content), or
// nullptr. Its messages go to `sink`.
using ImageFactory = std::unique_ptr<CImage> (*)(int type, uint8_t* buffer, uint32_t size,
                                                 MessageSink& sink);

struct SystemProfile {
  const char* dat_file_name = nullptr;
  const char* have_file_name = nullptr;
  const char* miss_file_name = nullptr;
  ImageFactory factory = nullptr;
  const char* const* extensions = nullptr;
  const char* journal_file_name = nullptr;  // the rename journal, beside the have file
};

}  // namespace quindle
