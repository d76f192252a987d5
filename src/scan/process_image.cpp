#include "scan/process_image.h"

#include <cstdio>

#include "base/message_sink.h"
#include "base/system_profile.h"
#include "db/identify.h"
#include "db/report.h"

namespace quindle {

std::string format_dump_line(const std::string& name, const Fingerprint& fingerprint) {
  std::string line = name + ";;;;";
  char field[16];
  std::snprintf(field, sizeof field, ";%03u", static_cast<unsigned>(fingerprint.size()));
  line += field;
  for (uint32_t crc : fingerprint) {
    std::snprintf(field, sizeof field, ";%08X", static_cast<unsigned>(crc));
    line += field;
  }
  line += '\n';
  return line;
}

int emit_image(ImageFingerprint& image, RunFlags flags) {
  MessageSink& out = console();
  replay(image.messages, out);
  if (image.status == IMAGE_NO_READER) return IMAGE_NO_READER;  // nothing more is shown

  if (!image.opened) out.print(Stream::ERR, "\nErr: Unable to open file %s\n", image.path.c_str());
  out.write(Stream::ERR, ".");
  if (image.file_count == 0) {
    out.print(Stream::ERR, "\nEmpty: %s\n", image.path.c_str());
  } else if ((flags & RUN_DUMP) != 0) {
    out.write(Stream::OUT, format_dump_line(image.name, image.fingerprint));
  } else if ((flags & (RUN_RENAME | RUN_INFO)) != 0) {
    if (DatRecord* record = find_match(image.fingerprint)) {
      if ((flags & RUN_INFO) != 0) {
        print_info(image.path, *record);
      } else {
        rename_image(image.path, *record);
      }
    }
  }
  return IMAGE_HANDLED;
}

int process_image(const std::string& name, const std::string* directory, RunFlags flags) {
  ImageFingerprint image = fingerprint_image(name, directory, system_profile);
  return emit_image(image, flags);
}

}  // namespace quindle
