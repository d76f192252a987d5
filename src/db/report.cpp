#include "db/report.h"

#include "base/message_sink.h"
#include "db/identify.h"
#include "platform/platform.h"

namespace quindle {

void print_info(const std::string& path, const DatRecord& record) {
  MessageSink& out = console();
  out.print(Stream::OUT,
            "\n____________\n%s\nGame: %-50s Crack: %s-%s\nPublisher: %-20s Date: ", path.c_str(),
            record.title.c_str(), record.crack_a.c_str(), record.crack_b.c_str(),
            record.publisher.c_str());
  if (record.date != 0) out.print(Stream::OUT, "%-5u", static_cast<unsigned>(record.date));
}

int ensure_subdir(const std::string& directory, const char* name) {
  platform::Platform& os = platform::current();
  const std::string path = directory + name;
  if (os.entry_exists(path)) return 1;
  return os.make_directory(path) ? 1 : 0;
}

int move_file(const std::string& source_path, const char* subdirectory, const std::string& new_name,
              bool retry) {
  const size_t cut = platform::directory_part_length(source_path);
  std::string directory;
  std::string source = source_path;
  if (cut != 0) {
    directory = source_path.substr(0, cut);
  } else {
    directory = std::string(".") + platform::path_separator();
    source = directory + source_path;
  }
  const std::string file_name = source_path.substr(cut);

  // The new name must stay a name: no way into another directory, on any platform.
  if (new_name.find_first_of("/\\") != std::string::npos) return 1;
  // Nor a hidden one that ls and every later scan miss (".d64" from an empty title, "..d64"
  // from "." or ".."); an empty name on a file without extension would even name the directory
  // itself, and the retries would rename the image out of it.
  if (new_name.empty() || new_name[0] == '.') return 1;

  std::string destination = directory;
  if (subdirectory != nullptr) {
    if (ensure_subdir(directory, subdirectory) == 0) return 1;
    destination += subdirectory;
    destination += platform::path_separator();
  }
  destination += new_name;

  // The extension comes from the file's own name, never from a directory above it.
  const size_t dot = file_name.rfind('.');
  if (dot != std::string::npos) {
    const std::string extension = file_name.substr(dot);
    const size_t new_dot = new_name.rfind('.');
    if (new_dot == std::string::npos ||
        new_name.compare(new_dot, std::string::npos, extension) != 0) {
      destination += extension;
    }
  }

  platform::Platform& os = platform::current();
  const int first = os.rename_no_replace(source, destination) == platform::RenameResult::OK ? 0 : 1;
  if (first != 0 && retry) {
    for (char digit = '0'; digit <= '9'; ++digit) {
      destination.back() = digit;
      if (os.rename_no_replace(source, destination) == platform::RenameResult::OK) break;
    }
  }
  return first;
}

void rename_image(const std::string& path, DatRecord& record) {
  std::string new_name = record.title;
  if (!record.crack_b.empty()) new_name += " (" + record.crack_b + ")";

  if (record.have != 0) {
    (void)move_file(path, "dupes", new_name, true);
    return;
  }
  note_record_held(record);  // held from now on, whatever the move does
  if (move_file(path, "ren", new_name, false) != 0) {
    console().print(Stream::ERR, "Possible name collision: %s\n", new_name.c_str());
    (void)move_file(path, nullptr, new_name, true);
  }
}

}  // namespace quindle
