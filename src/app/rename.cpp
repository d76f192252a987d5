#include "app/rename.h"

#include "platform/platform.h"

namespace quindle {

SubdirResult ensure_subdir(Actions& actions, const std::string& directory, const char* name) {
  const std::string path = directory + name;
  if (actions.entry_exists(path)) return SubdirResult::EXISTS;
  return actions.make_directory(path) ? SubdirResult::CREATED : SubdirResult::FAILED;
}

MoveResult move_file(Actions& actions, const std::string& source_path, const char* subdirectory,
                     const std::string& new_name, bool retry, const MoveNote& note) {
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
  if (new_name.find_first_of("/\\") != std::string::npos) return MoveResult::NAME_REFUSED;
  // Nor a hidden one that ls and every later scan miss (".d64" from an empty title, "..d64"
  // from "." or ".."); an empty name on a file without extension would even name the directory
  // itself, and the retries would rename the image out of it.
  if (new_name.empty() || new_name[0] == '.') return MoveResult::NAME_REFUSED;

  std::string destination = directory;
  if (subdirectory != nullptr) {
    if (ensure_subdir(actions, directory, subdirectory) == SubdirResult::FAILED) {
      return MoveResult::NO_SUBDIRECTORY;
    }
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

  const platform::RenameResult first = actions.move(source, destination, note);
  if (first != platform::RenameResult::OK && retry) {
    for (char digit = '0'; digit <= '9' && !actions.stopped(); ++digit) {
      destination.back() = digit;
      if (actions.move(source, destination, note) == platform::RenameResult::OK) break;
    }
  }
  switch (first) {
    case platform::RenameResult::OK:
      return MoveResult::MOVED;
    case platform::RenameResult::TARGET_EXISTS:
      return MoveResult::TARGET_EXISTS;
    case platform::RenameResult::FAILED:
      break;
  }
  return MoveResult::FAILED;
}

void rename_image(Actions& actions, Database& db, MessageSink& out, const std::string& path,
                  DatRecord& record) {
  std::string new_name = record.title;
  if (!record.crack_b.empty()) new_name += " (" + record.crack_b + ")";
  const unsigned number = db.number_of(record);

  if (record.have != 0) {
    (void)move_file(actions, path, "dupes", new_name, true, MoveNote{number, MoveKind::DUPES});
    return;
  }
  if (move_file(actions, path, "ren", new_name, false, MoveNote{number, MoveKind::REN}) !=
      MoveResult::MOVED) {
    if (actions.stopped()) return;  // the move was not made, nor may any other
    out.print(Stream::ERR, "Possible name collision: %s\n", new_name.c_str());
    (void)move_file(actions, path, nullptr, new_name, true, MoveNote{number, MoveKind::HERE});
  }
  // Held from now on, whatever the moves did: a later copy of the record goes to dupes/.
  actions.hold(record);
}

}  // namespace quindle
