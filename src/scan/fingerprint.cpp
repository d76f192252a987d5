#include "scan/fingerprint.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <limits>

#include "image/formats.h"
#include "image/image.h"
#include "scan/crc32.h"
#include "scan/image_buffer.h"
#include "zip/zip_archive.h"
#include "zip/zip_extract.h"

namespace quindle {

namespace {

// The CRC of the whole buffer, whose bytes from `filled` on are zero: those cost no pass.
[[nodiscard]] uint32_t whole_buffer_crc(const uint8_t* buffer, uint32_t filled, uint32_t size) {
  return crc32_extend_zeros(crc32_update(buffer, filled, 0, 0), size - filled);
}

// The CRC of bytes A followed by bytes B, from crc(A), crc(B) and B's length: B shifts A's
// register on by its length (crc32_extend_zeros without its complements) and adds its own.
[[nodiscard]] uint32_t crc32_joined(uint32_t a, uint32_t b, uint64_t length_b) {
  return ~crc32_extend_zeros(~a, length_b) ^ b;
}

// The offset in `buffer` of the `length` bytes at `file` when they lie inside its `size`
// bytes, else -1 (a reader may hand out bytes of its own).
[[nodiscard]] int64_t offset_inside(const uint8_t* buffer, uint32_t size, const uint8_t* file,
                                    uint32_t length) {
  const auto start = reinterpret_cast<uintptr_t>(buffer);
  const auto at = reinterpret_cast<uintptr_t>(file);
  if (at < start || at - start > size || length > size - (at - start)) return -1;
  return static_cast<int64_t>(at - start);
}

// Walks one buffer with the reader for `type`, appending its CRCs to the fingerprint; the
// number of values appended, or -1 when the factory made no reader. Bytes from `filled` on
// were zero before the walk. With `content_crc`, also the CRC-32 of all `size` bytes as they
// stood before the walk, at the cost of at most one pass over them: none where the walk itself
// CRCs the whole buffer (a damaged image) or all of it but a few bytes (PRG, P00, TAP).
[[nodiscard]] int walk_buffer(const SystemProfile& profile, ImageType type, uint8_t* buffer,
                              uint32_t size, uint32_t filled, Fingerprint& fingerprint,
                              MessageSink& sink, uint32_t* content_crc = nullptr,
                              bool* damaged = nullptr) {
  filled = std::min(filled, size);
  // Behind the fill the buffer stays zero only under a reader that does not write into it.
  const ImageFormat* format = resolve_format(type, buffer, size);
  const bool writes = format != nullptr && format->writes_buffer();
  bool content_known = false;
  if (content_crc != nullptr && writes) {
    *content_crc = whole_buffer_crc(buffer, filled, size);
    content_known = true;
  }
  const uint32_t filled_after = writes ? size : filled;
  std::unique_ptr<CImage> reader = profile.factory(type, buffer, size, sink);
  if (!reader) return -1;
  int n = 0;
  uint32_t length = 0;
  int64_t first_offset = -1;  // where the first file lies in the buffer, if it does
  uint32_t first_length = 0;
  while (const uint8_t* file = reader->next_file(length)) {
    fingerprint.push_back(crc32_update(file, length, 0, 0));
    if (n == 0) {
      first_offset = offset_inside(buffer, size, file, length);
      first_length = length;
    }
    ++n;
  }
  if (reader->error_flags != 0) {
    if (damaged != nullptr) *damaged = true;
    // A damaged image is known by the CRC of the whole buffer as the walk left it.
    fingerprint.resize(fingerprint.size() - static_cast<size_t>(n));
    fingerprint.push_back(whole_buffer_crc(buffer, filled_after, size));
    n = 1;
    if (content_crc != nullptr && !content_known) {
      *content_crc = fingerprint.back();
      content_known = true;
    }
  }
  reader.reset();  // the reader goes before its buffer
  if (content_crc != nullptr && !content_known) {
    if (n == 1 && first_offset >= 0) {
      // One file within the buffer: only the bytes before and behind it are left to CRC.
      const auto before = static_cast<uint32_t>(first_offset);
      const uint32_t behind = size - before - first_length;
      uint32_t crc = fingerprint.back();
      if (before != 0) crc = crc32_joined(crc32_update(buffer, before, 0, 0), crc, first_length);
      if (behind != 0) {
        crc = crc32_joined(crc, crc32_update(buffer + before + first_length, behind, 0, 0), behind);
      }
      *content_crc = crc;
    } else {
      *content_crc = whole_buffer_crc(buffer, filled, size);
    }
  }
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

// The archive's fingerprint as versions before this one made it, walked beside the true one:
// members they refused unread (zip_refused_before) as zeros of their size, and every member's
// sizes and offset as the header states them, without the ZIP64 field. Its messages were
// theirs and are not shown. Where a member is handled alike, it gets the true walk's CRCs.
struct EarlierWalk {
  Fingerprint fingerprint;
  uint64_t extracted = 0;  // the archive's extraction allowance, as they counted it
  bool differs = false;    // some member was handled otherwise
  bool no_reader = false;  // some member got no reader: they showed nothing for the archive
};

// The member as versions before this one saw it: the header's own sizes, offset and disk.
[[nodiscard]] ZipEntry as_header_states(const ZipEntry& entry) {
  ZipEntry seen = entry;
  seen.compressed_size = entry.header.compressed_size;
  seen.uncompressed_size = entry.header.uncompressed_size;
  seen.disk_start = entry.header.disk_start;
  seen.local_header_offset = entry.header.local_header_offset;
  seen.zip64 = false;
  return seen;
}

// Handles a member the earlier way in a buffer of its own, when its stated sizes are not the
// true walk's: refused or extracted as they did, then walked; all that is said is dropped.
void walk_earlier_member(ScanContext& context, ZipArchive& archive, const ZipEntry& entry,
                         ImageType type, bool refused, EarlierWalk& earlier,
                         ImageFingerprint& image) {
  earlier.differs = true;
  const ZipEntry seen = as_header_states(entry);
  const uint32_t size = seen.header.uncompressed_size;
  const uint64_t allowance = zip_extract_allowance(archive.length, IMAGE_SIZE_LIMIT);
  // Skipped, as a member too large to hold.
  if (earlier.extracted > allowance || size > allowance - earlier.extracted) return;
  if (size > IMAGE_SIZE_LIMIT) return;
  pass_gate(context.gate, size);
  ImageBuffer buffer = allocate_image_buffer_for_fill(size, &context.buffers);
  if (!buffer) {
    image.cacheable = false;  // with more memory free it would differ
    return;
  }
  earlier.extracted += size;
  DiscardSink quiet;
  uint32_t written = 0;
  if (!refused) {
    MessageSink* const sink = archive.sink;
    const uint64_t extracted = archive.extracted;
    archive.sink = &quiet;
    (void)zip_extract(archive, seen, buffer.get(), written);
    archive.sink = sink;
    archive.extracted = extracted;
  }
  finish_image_fill(buffer.get(), written, size);
  if (walk_buffer(context.profile, type, buffer.get(), size, written, earlier.fingerprint, quiet) <
      0) {
    earlier.no_reader = true;
  }
}

// The type a member is walked as: by its extension, or detected when it has none (which is
// said); IMAGE_UNKNOWN for a member whose extension is no image's, passed over.
[[nodiscard]] ImageType member_type(const SystemProfile& profile, const ZipEntry& entry,
                                    const ImageFingerprint& image, MessageSink& sink) {
  const char* member_extension = last_dot(entry.name.c_str());
  if (member_extension == nullptr) {
    sink.print(Stream::ERR, "Wrn: %s has no extension in zipfile %s\n", entry.name.c_str(),
               image.name.c_str());
    return IMAGE_DETECT;
  }
  return find_extension(member_extension, profile.extensions);
}

// The buffer a member is extracted into, through the memory gate; nullptr, after saying so,
// when it cannot be had. Past the archive's allowance a member is refused like one whose
// buffer cannot be had.
[[nodiscard]] ImageBuffer member_buffer(ScanContext& context, ZipArchive& archive,
                                        const ZipEntry& entry, ImageFingerprint& image,
                                        MessageSink& sink) {
  const uint64_t size = entry.uncompressed_size;
  const bool allowed = zip_may_extract(archive, size, IMAGE_SIZE_LIMIT);
  if (allowed) pass_gate(context.gate, size);
  ImageBuffer buffer =
      allowed && size <= IMAGE_SIZE_LIMIT
          ? allocate_image_buffer_for_fill(static_cast<uint32_t>(size), &context.buffers)
          : nullptr;
  if (!buffer) {
    image.cacheable = false;
    image.buffer_refused = allowed && size <= IMAGE_SIZE_LIMIT;
    sink.print(Stream::ERR,
               "\nErr: not enough memory for %s (%" PRIu64
               " bytes) in zipfile %s, member skipped\n",
               entry.name.c_str(), size, image.name.c_str());
  }
  return buffer;
}

// What the true walk of an extracted member came to.
enum class MemberWalk {
  NO_READER,       // the member got no reader
  WALKED,          // its CRCs are in the image's fingerprint
  WALKED_AS_ZEROS  // and the earlier way, which refused it unread, has walked it as zeros
};

// Extracts the member into `buffer` and walks it into the image's fingerprint, saying when its
// content differs from the archive's CRC. `zeros_before`: the earlier way met it with the same
// sizes and refused it unread, so it walks the buffer as zeros.
[[nodiscard]] MemberWalk walk_member(ScanContext& context, ZipArchive& archive,
                                     const ZipEntry& entry, ImageType type, ImageBuffer& buffer,
                                     bool zeros_before, EarlierWalk& earlier,
                                     ImageFingerprint& image, MessageSink& sink) {
  const SystemProfile& profile = context.profile;
  const auto buffer_size = static_cast<uint32_t>(entry.uncompressed_size);
  // A failed extraction has reported; the member is walked all the same, with 0 in every
  // byte the extraction did not write.
  uint32_t written = 0;
  const int extraction = zip_extract(archive, entry, buffer.get(), written);
  finish_image_fill(buffer.get(), written, buffer_size);
  // The reader's messages follow the word on the member's damage, which explains them.
  RecordingSink member_sink;
  uint32_t content_crc = 0;
  const int n =
      walk_buffer(profile, type, buffer.get(), buffer_size, written, image.fingerprint, member_sink,
                  extraction == ZIP_OK ? &content_crc : nullptr, &image.damaged);
  if (n >= 0 && extraction == ZIP_OK && content_crc != entry.crc) {
    sink.print(Stream::ERR,
               "Wrn: member %s of %s is damaged (CRC %08" PRIX32 ", the archive says %08" PRIX32
               ")\n",
               entry.name.c_str(), image.path.c_str(), content_crc, entry.crc);
  }
  replay(member_sink.take(), sink);
  if (n < 0) return MemberWalk::NO_READER;
  image.file_count += static_cast<unsigned>(n);
  if (!zeros_before || extraction == ZIP_ERR_UNSUPPORTED) return MemberWalk::WALKED;
  // Refused unread before, extracted (or tried) now: then it was walked as zeros.
  std::memset(buffer.get(), 0, buffer_size);
  DiscardSink quiet;
  if (walk_buffer(profile, type, buffer.get(), buffer_size, 0, earlier.fingerprint, quiet) < 0) {
    earlier.no_reader = true;
  }
  earlier.differs = true;
  earlier.extracted = archive.extracted;
  return MemberWalk::WALKED_AS_ZEROS;
}

// Every member in directory order; false when one of them got no reader.
[[nodiscard]] bool fingerprint_archive(ScanContext& context, ZipArchive& archive,
                                       ImageFingerprint& image, MessageSink& sink) {
  MemberStop stop(context);
  EarlierWalk earlier;
  while (const ZipEntry* entry = zip_next_entry(archive)) {
    if (stop.asked()) {
      image.interrupted = true;
      return true;
    }
    const ImageType type = member_type(context.profile, *entry, image, sink);
    if (type == IMAGE_UNKNOWN) continue;
    const bool refused_before = zip_refused_before(archive, *entry);
    // Whether the earlier way met this member with the sizes and the allowance the true walk
    // meets it with.
    const bool same_sizes = !entry->zip64 && earlier.extracted == archive.extracted;
    const size_t values_before = image.fingerprint.size();

    ImageBuffer buffer = member_buffer(context, archive, *entry, image, sink);
    if (buffer) {
      const MemberWalk walked = walk_member(context, archive, *entry, type, buffer,
                                            same_sizes && refused_before, earlier, image, sink);
      if (walked == MemberWalk::NO_READER) return false;
      if (walked == MemberWalk::WALKED_AS_ZEROS) continue;
    }
    if (same_sizes) {
      earlier.fingerprint.insert(earlier.fingerprint.end(),
                                 image.fingerprint.begin() + static_cast<ptrdiff_t>(values_before),
                                 image.fingerprint.end());
      earlier.extracted = archive.extracted;
    } else {
      buffer.reset();  // one buffer at a time, for the memory budget
      walk_earlier_member(context, archive, *entry, type, refused_before, earlier, image);
    }
  }
  if (earlier.differs && !earlier.no_reader && !earlier.fingerprint.empty() &&
      earlier.fingerprint != image.fingerprint) {
    image.unextracted_fingerprint = std::move(earlier.fingerprint);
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
  const int n = walk_buffer(profile, type, buffer.get(), size, got, image.fingerprint, sink,
                            nullptr, &image.damaged);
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

// How the step reaches the file: an entry of a directory scan relative to its listed directory,
// with the stat taken of it already (nullptr: none yet), or a file named on the command line.
struct FileAccess {
  const platform::DirEntry& entry;
  bool in_scan = false;
  const platform::FileStat* known = nullptr;
};

// A loose file read whole, with the fewest calls; false when it got no reader. `open_error`
// receives why the file could not be opened, if it could not.
[[nodiscard]] bool fingerprint_loose_file(ScanContext& context, const FileAccess& access,
                                          ImageType type, ImageFingerprint& image,
                                          MessageSink& sink, int& open_error) {
  ImageBuffer buffer;
  const BufferGate& gate = context.gate;
  BufferCache& buffers = context.buffers;
  const auto allocate = [&](uint64_t size) -> uint8_t* {
    buffer = loose_buffer(static_cast<int64_t>(size), gate, buffers);
    return buffer.get();
  };
  const platform::WholeFileRead read =
      access.in_scan
          ? context.os.read_whole_file_at(access.entry, image.path, access.known, allocate)
          : context.os.read_whole_file(image.path, allocate);
  if (!read.opened) {
    image.cacheable = false;
    open_error = read.open_error;
    return true;
  }
  image.opened = true;
  if (read.size >= 0) image.bytes = static_cast<uint64_t>(read.size);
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

// Looks the file up in the context's cache: its stat (the listing's, or one stat now, relative
// to its directory) must match an entry's key. On a miss the stat and the start time stay with
// the image for the emitter, which may store the fresh result, and the read trusts that stat.
[[nodiscard]] bool cached_result(const platform::DirEntry& entry, ScanContext& context,
                                 ImageFingerprint& image) {
  if (context.cache_loading != nullptr) {
    context.cache_loading->wait();  // once for each context (each thread's own)
    context.cache_loading = nullptr;
  }
  context.cache->prefetch(image.path);  // while the file is stat'ed
  image.stat = entry.stat ? entry.stat : context.os.stat_entry_at(entry, image.path);
  image.started_ns = context.os.wall_clock_nanoseconds();
  if (!image.stat || image.stat->kind != platform::EntryKind::FILE) return false;
  image.from_cache = context.cache->find(image.path, *image.stat, image);
  if (image.from_cache) image.bytes = static_cast<uint64_t>(image.stat->size);
  return image.from_cache;
}

}  // namespace

ImageFingerprint fingerprint_image(const platform::DirEntry& entry, const std::string* directory,
                                   ScanContext& context) {
  ImageFingerprint image;
  const std::string& name = entry.name;
  image.name = name;
  image.path = directory != nullptr ? *directory + name : name;
  FileAccess access{entry, directory != nullptr};
  if (access.in_scan && context.cache != nullptr) {
    if (cached_result(entry, context, image)) return image;
    // The stat that missed is the file's one stat: its size is the read's.
    if (image.stat) access.known = &*image.stat;
  } else if (access.in_scan && entry.stat) {
    access.known = &*entry.stat;
  }
  RecordingSink sink;
  const SystemProfile& profile = context.profile;

  const char* extension = last_dot(name.c_str());
  bool walked = true;
  int open_error = 0;
  if (extension != nullptr && archive_extension(extension)) {
    bool read_failed = false;
    errno = 0;
    std::unique_ptr<ByteSource> source =
        access.in_scan ? context.os.open_file_source_at(entry, image.path, access.known)
                       : context.os.open_file_source(image.path);
    if (source) {
      if (source->size() >= 0) image.bytes = static_cast<uint64_t>(source->size());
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
      walked = fingerprint_loose_file(context, access, type, image, sink, open_error);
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
    image.unextracted_fingerprint.clear();
    image.file_count = 0;
  }
  image.messages = sink.take();
  return image;
}

}  // namespace quindle
