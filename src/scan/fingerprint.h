// The fingerprint step: one file (a loose image, or a ZIP archive with all its members in
// order) opened, read or extracted, walked and CRC'd. It prints nothing and changes no state
// of the run: its messages come back, in order, with the result, for the emit step to replay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/message_sink.h"
#include "base/system_profile.h"

namespace quindle {

// CRC-32 values of the files inside one image, in the order the reader yields them.
using Fingerprint = std::vector<uint32_t>;

inline constexpr int IMAGE_HANDLED = 1;
inline constexpr int IMAGE_NO_READER = 32;

struct ImageFingerprint {
  std::string name;  // as the driver received it: without directory, or the argument as typed
  std::string path;  // the directory followed by the name
  Fingerprint fingerprint;
  unsigned file_count = 0;
  bool opened = false;            // the file or archive could be opened
  int status = IMAGE_HANDLED;     // IMAGE_NO_READER: some buffer got no reader; nothing is shown
  std::vector<Message> messages;  // what the readers, the ZIP code and the step printed
};

// Opens a file for the step; the platform's file source unless a test or fuzz target stands
// bytes in memory in for the file.
using SourceOpener = std::function<std::unique_ptr<ByteSource>(const std::string& path)>;

// Called on the step's own thread with the size of each image buffer just before the step makes
// it (a loose file's, or each archive member's in turn, one at a time; never for a size beyond
// IMAGE_SIZE_LIMIT, which gets no buffer). A parallel scan holds its memory budget there.
using BufferGate = std::function<void(uint64_t size)>;

// `directory` is nullptr for a file named on the command line (or ends in the separator).
[[nodiscard]] ImageFingerprint fingerprint_image(const std::string& name,
                                                 const std::string* directory,
                                                 const SystemProfile& profile,
                                                 const SourceOpener& open = {},
                                                 const BufferGate& gate = {});

}  // namespace quindle
