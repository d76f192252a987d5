#include "scan/process_image.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "db/identify.h"
#include "db/report.h"
#include "image/image.h"
#include "platform/file.h"
#include "scan/crc32.h"
#include "zip/zip_archive.h"
#include "zip/zip_extract.h"

namespace quindle {

namespace {

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
// An image buffer, of a loose file or a member. calloc hands out zeroed memory without
// writing it, so a directory that claims a huge member costs address space, not a pass of
// zero writes over gigabytes.
using ImageBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// `size` zero bytes (a 0-byte image still gets a valid pointer, as zlib wants), or nullptr.
ImageBuffer allocate_buffer(uint32_t size) {
  return ImageBuffer(static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1)));
}

// Walks one buffer with the reader for `type`, appending its CRCs to the fingerprint; the
// number of values appended, or -1 when the factory made no reader.
[[nodiscard]] int walk_buffer(ImageType type, uint8_t* buffer, uint32_t size,
                              Fingerprint& fingerprint) {
  std::unique_ptr<CImage> reader = system_profile.factory(type, buffer, size);
  if (!reader) return -1;
  int n = 0;
  uint32_t length = 0;
  while (const uint8_t* file = reader->next_file(length)) {
    fingerprint.push_back(crc32_update(file, length, 0, 0));
    ++n;
  }
  if (reader->error_flags != 0) {
    // A damaged image is known by the CRC of the whole buffer as the walk left it.
    fingerprint.resize(fingerprint.size() - static_cast<size_t>(n));
    fingerprint.push_back(crc32_update(buffer, size, 0, 0));
    n = 1;
  }
  reader.reset();  // the reader goes before its buffer
  return n;
}

const char* last_dot(const char* text) {
  return std::strrchr(text, '.');
}

}  // namespace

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

int process_image(const std::string& name, const std::string* directory, RunFlags flags) {
  const std::string path = directory != nullptr ? *directory + name : name;
  Fingerprint fingerprint;
  unsigned file_count = 0;
  bool opened = false;

  const char* extension = last_dot(name.c_str());
  if (extension != nullptr && extension_match(extension, ".ZIP") != 0) {
    std::unique_ptr<ZipArchive> archive = zip_open(path);
    if (archive) {
      opened = true;
      while (const ZipEntry* entry = zip_next_entry(*archive)) {
        const char* member_extension = last_dot(entry->name.c_str());
        ImageType type = IMAGE_DETECT;
        if (member_extension == nullptr) {
          std::fprintf(stderr, "Wrn: %s has no extension in zipfile %s\n", entry->name.c_str(),
                       name.c_str());
        } else {
          type = find_extension(member_extension, system_profile.extensions);
          if (type == IMAGE_UNKNOWN) continue;
        }
        const uint32_t size = entry->uncompressed_size;
        ImageBuffer buffer = allocate_buffer(size);
        if (!buffer) {
          std::fprintf(stderr,
                       "\nErr: not enough memory for %s (%" PRIu32
                       " bytes) in zipfile %s, member skipped\n",
                       entry->name.c_str(), size, name.c_str());
          continue;
        }
        // A failed extraction has reported; the member is walked all the same, with 0 in
        // every byte the extraction did not write.
        (void)zip_extract(*archive, *entry, buffer.get());
        const int n = walk_buffer(type, buffer.get(), size, fingerprint);
        if (n < 0) {
          zip_close(std::move(archive));
          return IMAGE_NO_READER;
        }
        file_count += static_cast<unsigned>(n);
      }
      zip_close(std::move(archive));
    }
  } else {
    ImageType type = IMAGE_DETECT;
    if (extension == nullptr) {
      std::fprintf(stderr, "Wrn: can't find extension for %s\n", name.c_str());
    } else {
      type = find_extension(extension, system_profile.extensions);
    }
    // A file whose extension the table does not know is not read at all.
    platform::File file;
    if (type != IMAGE_UNKNOWN) file = platform::open_file(path, "rb");
    if (file) {
      opened = true;
      ImageBuffer buffer;
      int64_t length = -1;
      if (platform::seek(file.get(), 0, SEEK_END)) length = platform::tell(file.get());
      if (length < 0 || !platform::seek(file.get(), 0, SEEK_SET)) {
        std::fprintf(stderr, "\nErr: cannot read %s\n", path.c_str());
      } else if (static_cast<uint64_t>(length) > std::numeric_limits<uint32_t>::max() ||
                 !(buffer = allocate_buffer(static_cast<uint32_t>(length)))) {
        std::fprintf(stderr, "\nErr: not enough memory to load %s (%" PRId64 " bytes)\n",
                     path.c_str(), length);
      } else {
        const auto size = static_cast<uint32_t>(length);
        if (size != 0 && std::fread(buffer.get(), 1, size, file.get()) != size) {
          std::fprintf(stderr, "\nErr: cannot read all of %s\n", path.c_str());
        }
        const int n = walk_buffer(type, buffer.get(), size, fingerprint);
        if (n < 0) return IMAGE_NO_READER;
        file_count += static_cast<unsigned>(n);
      }
    }
  }

  if (!opened) std::fprintf(stderr, "\nErr: Unable to open file %s\n", path.c_str());
  std::fputc('.', stderr);
  if (file_count == 0) {
    std::fprintf(stderr, "\nEmpty: %s\n", path.c_str());
  } else if ((flags & RUN_DUMP) != 0) {
    const std::string line = format_dump_line(name, fingerprint);
    std::fwrite(line.data(), 1, line.size(), stdout);
  } else if ((flags & (RUN_RENAME | RUN_INFO)) != 0) {
    if (DatRecord* record = find_match(fingerprint)) {
      if ((flags & RUN_INFO) != 0) {
        print_info(path, *record);
      } else {
        rename_image(path, *record);
      }
    }
  }
  return IMAGE_HANDLED;
}

}  // namespace quindle
