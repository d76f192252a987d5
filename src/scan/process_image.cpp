/*
 * Turns one image's fingerprint result into console output and, on request, a rename.
 * process_image runs both steps for one file, while emit_image also takes a result made earlier.
 * The dump line goes to OUT and the marks and warnings written here to ERR, so a redirected dump
 * stays free of them.
 */
#include "scan/process_image.h"

#include <cstdio>

#include "base/message_sink.h"
#include "base/system_profile.h"
#include "db/identify.h"
#include "db/report.h"

namespace quindle {

bool dump_name_needs_replacing(const std::string& name) {
  return name.find_first_of(";\n\r") != std::string::npos;
}

std::string format_dump_line(const std::string& name, const Fingerprint& fingerprint) {
  // A ';' would end the title field and a line break the record: either shifts every later
  // field of a datfile made from the dump.
  std::string line = name;
  for (char& c : line) {
    if (c == ';' || c == '\n' || c == '\r') c = '_';
  }
  line += ";;;;";
  char field[16];
  // The width is a minimum: 7 CRCs give ";007", 1000 give ";1000". With the four separators above,
  // name "a;b" and the single CRC 0x1A give "a_b;;;;;001;0000001A".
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

  // No return here: an unopened file still gets its progress mark and, with a file count of 0, the
  // "Empty" line too.
  if (!image.opened) out.print(Stream::ERR, "\nErr: Unable to open file %s\n", image.path.c_str());
  out.write(Stream::ERR, ".");
  if (image.file_count == 0) {
    out.print(Stream::ERR, "\nEmpty: %s\n", image.path.c_str());
  } else if ((flags & RUN_DUMP) != 0) {
    if (dump_name_needs_replacing(image.name)) {
      out.print(Stream::ERR, "\nWrn: name of %s holds ';' or a line break, written with '_'\n",
                image.path.c_str());
    }
    out.write(Stream::OUT, format_dump_line(image.name, image.fingerprint));
  } else if ((flags & (RUN_RENAME | RUN_INFO)) != 0) {
    if (DatRecord* record = find_match(image.fingerprint)) {
      // RUN_INFO wins when both flags are set, so nothing is renamed then; RUN_DUMP above rules
      // out both.
      if ((flags & RUN_INFO) != 0) {
        print_info(image.path, *record);
      } else {
        rename_image(image.path, *record);
      }
    }
  }
  maybe_checkpoint_have_file();
  return IMAGE_HANDLED;
}

int process_image(const std::string& name, const std::string* directory, RunFlags flags) {
  ImageFingerprint image = fingerprint_image(name, directory, system_profile);
  return emit_image(image, flags);
}

}  // namespace quindle
