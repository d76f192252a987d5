#include "scan/fingerprint.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <limits>

#include "image/formats.h"
#include "image/image.h"
#include "scan/crc32.h"
#include "scan/fingerprint_cache.h"
#include "scan/image_buffer.h"
#include "zip/zip_archive.h"
#include "zip/zip_extract.h"

namespace quindle {

namespace {

// The CRC of the whole buffer, whose bytes from `filled` on are zero: those cost no pass.
[[nodiscard]] uint32_t whole_buffer_crc(const uint8_t* buffer, uint32_t filled, uint32_t size) {
  return crc32_extend_zeros(crc32_update(buffer, filled, 0, 0), size - filled);
}

// Walks one buffer with the reader for `type`, appending its CRCs to the fingerprint; the
// number of values appended, or -1 when the factory made no reader. Bytes from `filled` on
// were zero before the walk.
[[nodiscard]] int walk_buffer(const SystemProfile& profile, ImageType type, uint8_t* buffer,
                              uint32_t size, uint32_t filled, Fingerprint& fingerprint,
                              MessageSink& sink) {
  // Behind the fill the buffer stays zero only under a reader that does not write into it.
  const ImageFormat* format = resolve_format(type, buffer, size);
  if (format != nullptr && format->writes_buffer()) filled = size;
  std::unique_ptr<CImage> reader = profile.factory(type, buffer, size, sink);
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
    fingerprint.push_back(whole_buffer_crc(buffer, std::min(filled, size), size));
    n = 1;
  }
  reader.reset();  // the reader goes before its buffer
  return n;
}

const char* last_dot(const char* text) {
  return std::strrchr(text, '.');
}

void pass_gate(const BufferGate& gate, uint64_t size) {
  if (gate && size <= IMAGE_SIZE_LIMIT) gate(size);
}

// Whether the archive's walk is to stop before its next member: an archive with thousands of
// members can take minutes, and a stop asked for meanwhile must not wait for its end.
class MemberStop {
 public:
  explicit MemberStop(ScanContext& context)
      : context_(context), last_ms_(context.os.monotonic_milliseconds()) {}
  [[nodiscard]] bool asked() {
    if (context_.os.stop_signalled()) return true;
    if (!context_.watch_keys) return false;
    const uint64_t now = context_.os.monotonic_milliseconds();
    if (now - last_ms_ < KEY_CHECK_AFTER_MS) return false;
    last_ms_ = now;
    return context_.os.key_pending();
  }

 private:
  ScanContext& context_;
  uint64_t last_ms_;
};

// Every member in directory order; false when one of them got no reader.
[[nodiscard]] bool fingerprint_archive(ScanContext& context, ZipArchive& archive,
                                       ImageFingerprint& image, MessageSink& sink) {
  const SystemProfile& profile = context.profile;
  const BufferGate& gate = context.gate;
  MemberStop stop(context);
  while (const ZipEntry* entry = zip_next_entry(archive)) {
    if (stop.asked()) {
      image.interrupted = true;
      return true;
    }
    const char* member_extension = last_dot(entry->name.c_str());
    ImageType type = IMAGE_DETECT;
    if (member_extension == nullptr) {
      sink.print(Stream::ERR, "Wrn: %s has no extension in zipfile %s\n", entry->name.c_str(),
                 image.name.c_str());
    } else {
      type = find_extension(member_extension, profile.extensions);
      if (type == IMAGE_UNKNOWN) continue;
    }
    const uint32_t size = entry->uncompressed_size;
    // Past the archive's allowance a member is refused like one whose buffer cannot be had.
    const bool allowed = zip_may_extract(archive, size, IMAGE_SIZE_LIMIT);
    if (allowed) pass_gate(gate, size);
    ImageBuffer buffer = allowed ? allocate_image_buffer_for_fill(size, &context.buffers) : nullptr;
    if (!buffer) {
      image.cacheable = false;
      image.buffer_refused = allowed && size <= IMAGE_SIZE_LIMIT;
      sink.print(Stream::ERR,
                 "\nErr: not enough memory for %s (%" PRIu32
                 " bytes) in zipfile %s, member skipped\n",
                 entry->name.c_str(), size, image.name.c_str());
      continue;
    }
    // A failed extraction has reported; the member is walked all the same, with 0 in every
    // byte the extraction did not write.
    uint32_t written = 0;
    (void)zip_extract(archive, *entry, buffer.get(), written);
    finish_image_fill(buffer.get(), written, size);
    const int n = walk_buffer(profile, type, buffer.get(), size, written, image.fingerprint, sink);
    if (n < 0) return false;
    image.file_count += static_cast<unsigned>(n);
  }
  return true;
}

// Walks a loose file read (in part, after a read error) into `buffer`; false when it got no
// reader.
[[nodiscard]] bool walk_loose(const SystemProfile& profile, ImageType type, ImageBuffer buffer,
                              uint32_t size, uint32_t got, ImageFingerprint& image,
                              MessageSink& sink) {
  if (got != size) {
    image.cacheable = false;
    sink.print(Stream::ERR, "\nErr: cannot read all of %s\n", image.path.c_str());
  }
  finish_image_fill(buffer.get(), got, size);
  const int n = walk_buffer(profile, type, buffer.get(), size, got, image.fingerprint, sink);
  if (n < 0) return false;
  image.file_count += static_cast<unsigned>(n);
  return true;
}

void report_no_memory(const ImageFingerprint& image, int64_t length, MessageSink& sink) {
  sink.print(Stream::ERR, "\nErr: not enough memory to load %s (%" PRId64 " bytes)\n",
             image.path.c_str(), length);
}

// A buffer for a loose file of `length` bytes, or nullptr (too large, or no memory).
[[nodiscard]] ImageBuffer loose_buffer(int64_t length, const BufferGate& gate,
                                       BufferCache& buffers) {
  if (length < 0 || static_cast<uint64_t>(length) > std::numeric_limits<uint32_t>::max()) {
    return nullptr;
  }
  pass_gate(gate, static_cast<uint64_t>(length));
  return allocate_image_buffer_for_fill(static_cast<uint32_t>(length), &buffers);
}

// A loose file read whole, with the fewest calls; false when it got no reader. `open_error`
// receives why the file could not be opened, if it could not.
[[nodiscard]] bool fingerprint_loose_file(ScanContext& context, ImageType type,
                                          ImageFingerprint& image, MessageSink& sink,
                                          int& open_error) {
  ImageBuffer buffer;
  const BufferGate& gate = context.gate;
  BufferCache& buffers = context.buffers;
  const platform::WholeFileRead read =
      context.os.read_whole_file(image.path, [&](uint64_t size) -> uint8_t* {
        buffer = loose_buffer(static_cast<int64_t>(size), gate, buffers);
        return buffer.get();
      });
  if (!read.opened) {
    image.cacheable = false;
    open_error = read.open_error;
    return true;
  }
  image.opened = true;
  if (read.size < 0 || !read.allocated) image.cacheable = false;
  if (read.size < 0) {
    sink.print(Stream::ERR, "\nErr: cannot read %s\n", image.path.c_str());
    return true;
  }
  if (!read.allocated) {
    image.buffer_refused = static_cast<uint64_t>(read.size) <= IMAGE_SIZE_LIMIT;
    report_no_memory(image, read.size, sink);
    return true;
  }
  return walk_loose(context.profile, type, std::move(buffer), static_cast<uint32_t>(read.size),
                    static_cast<uint32_t>(read.got), image, sink);
}

// A file's bytes read at offsets, noting in `failed` a size that cannot be told or a read
// inside the file that came back short (a read error): the archive's result then depends on
// more than its bytes.
class WatchedSource final : public ByteSource {
 public:
  WatchedSource(std::unique_ptr<ByteSource> source, bool& failed)
      : source_(std::move(source)), failed_(failed) {}
  [[nodiscard]] int64_t size() const override {
    const int64_t length = source_->size();
    if (length < 0) failed_ = true;
    return length;
  }
  [[nodiscard]] size_t read_at(uint64_t offset, uint8_t* buffer, size_t n) const override {
    const size_t got = source_->read_at(offset, buffer, n);
    if (got < n) {
      const int64_t length = source_->size();
      if (length < 0 || offset + got < static_cast<uint64_t>(length)) failed_ = true;
    }
    return got;
  }

 private:
  std::unique_ptr<ByteSource> source_;
  bool& failed_;  // one thread reads one archive
};

[[nodiscard]] int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Looks the file up in the context's cache: its stat (the listing's, or one stat now) must
// match an entry's key. On a miss the stat and the start time stay with the image for the
// emitter, which may store the fresh result.
[[nodiscard]] bool cached_result(const platform::DirEntry& entry, ScanContext& context,
                                 ImageFingerprint& image) {
  image.stat = entry.stat ? entry.stat : context.os.stat_entry(image.path);
  image.started_ns = wall_clock_ns();
  if (!image.stat || image.stat->kind != platform::EntryKind::FILE) return false;
  image.from_cache = context.cache->find(image.path, *image.stat, image);
  return image.from_cache;
}

}  // namespace

ImageFingerprint fingerprint_image(const platform::DirEntry& entry, const std::string* directory,
                                   ScanContext& context) {
  ImageFingerprint image;
  const std::string& name = entry.name;
  image.name = name;
  image.path = directory != nullptr ? *directory + name : name;
  if (context.cache != nullptr && directory != nullptr && cached_result(entry, context, image)) {
    return image;
  }
  RecordingSink sink;
  const SystemProfile& profile = context.profile;

  const char* extension = last_dot(name.c_str());
  bool walked = true;
  int open_error = 0;
  if (extension != nullptr && archive_extension(extension)) {
    bool read_failed = false;
    errno = 0;
    std::unique_ptr<ByteSource> source = context.os.open_file_source(image.path);
    if (source) {
      source = std::make_unique<WatchedSource>(std::move(source), read_failed);
    } else {
      open_error = errno;
      read_failed = true;  // not there, no permission: that may change without the file
    }
    if (std::unique_ptr<ZipArchive> archive = zip_open(std::move(source), image.path, sink)) {
      image.opened = true;
      walked = fingerprint_archive(context, *archive, image, sink);
      zip_close(std::move(archive));
    }
    if (read_failed) image.cacheable = false;
  } else {
    ImageType type = IMAGE_DETECT;
    if (extension == nullptr) {
      sink.print(Stream::ERR, "Wrn: can't find extension for %s\n", name.c_str());
    } else {
      type = find_extension(extension, profile.extensions);
    }
    // A file whose extension the table does not know is not read at all.
    if (type != IMAGE_UNKNOWN) {
      walked = fingerprint_loose_file(context, type, image, sink, open_error);
    }
  }
  // The listing had the name, but the file had gone by the time it was opened (a rename run
  // or the user moved it meanwhile). A dangling link was never there.
  image.vanished = !image.opened && open_error == ENOENT && directory != nullptr &&
                   entry.kind != platform::EntryKind::OTHER;
  if (!walked) {
    // Nothing of the image counts: the CRCs of earlier members go with it.
    image.status = IMAGE_NO_READER;
    image.fingerprint.clear();
    image.file_count = 0;
  }
  image.messages = sink.take();
  return image;
}

}  // namespace quindle
