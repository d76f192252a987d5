// The POSIX side of the collection: the base directory held open as a descriptor, and every
// operation below it made relative to descriptors opened from it directory by directory with
// O_NOFOLLOW, so that no link leads a write out of it, also one swapped in between two calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_detail.h"
#include "platform/walk_outcome.h"

namespace quindle::platform {

using posix_detail::error_now;
using posix_detail::Fd;
using posix_detail::Walk;
using posix_detail::walk_below;
using posix_detail::walk_to_entry;

// A negative handle means that no descriptor is held, so there is nothing to close.
BaseDirectory::~BaseDirectory() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

// Takes over the other's descriptor after closing its own. The other is left with -1, so exactly
// one object closes the handle.
BaseDirectory& BaseDirectory::operator=(BaseDirectory&& other) noexcept {
  // Without this check a self-move would close the descriptor before taking it over.
  if (this != &other) {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

namespace {

// The number of links one walk may follow, counted over the whole path and not per component. The
// 41st ends the walk with ELOOP, which also stops links that point at each other.
constexpr int LINK_HOPS = 40;

// The components of `text`, split at '/'; empty ones and "." stay, for the walk to skip.
void split_into(std::string_view text, std::deque<std::string>& parts, bool at_front) {
  std::vector<std::string> pieces;
  for (;;) {
    const size_t slash = text.find('/');
    pieces.emplace_back(text.substr(0, slash));
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  // Inserted as one range, so the pieces keep their order before what is left: "x/y" put before
  // "f" gives "x", "y", "f".
  if (at_front) {
    parts.insert(parts.begin(), pieces.begin(), pieces.end());
  } else {
    parts.insert(parts.end(), pieces.begin(), pieces.end());
  }
}

// `path` with "." and empty components dropped and ".." taken back, as text: where a path
// that left the base leads, for messages.
std::string lexically_normal(const std::string& path) {
  std::vector<std::string> kept;
  std::deque<std::string> parts;
  split_into(path, parts, false);
  for (const std::string& part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the top is dropped, as the root is its own parent: "/a/../../b" becomes "/b".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (const std::string& part : kept) out += "/" + part;
  return out.empty() ? std::string("/") : out;
}

std::string joined(const std::vector<std::string>& parts, const std::deque<std::string>& rest) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  for (const std::string& part : rest) out += (out.empty() ? "" : "/") + part;
  return out;
}

// A link's text, or nullopt.
std::optional<std::string> link_text(int directory, const std::string& name) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t got = readlinkat(directory, name.c_str(), text.data(), text.size());
    if (got < 0) return std::nullopt;
    if (static_cast<size_t>(got) < text.size()) {
      text.resize(static_cast<size_t>(got));
      return text;
    }
    // Doubling stops at 1 MiB. A text that fills even that counts as unreadable.
    if (text.size() >= (size_t{1} << 20)) return std::nullopt;
    text.resize(text.size() * 2);
  }
}

// The base's path as text, or the current directory's when the base has none. An empty result
// means that getcwd failed: follow_link then treats an absolute link as leading out, and
// open_base_directory gives up.
std::string base_path_of(const BaseDirectory& base) {
  if (!base.path().empty()) return base.path();
  std::string buffer(4096, '\0');
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
  // getcwd fills only the start of the buffer, so the string is cut at the first NUL.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// Follows the link `name` in the walk's current directory: its components take the place of
// `name` in `todo`. False when the walk ends there.
bool follow_link(Walk& walk, const BaseDirectory& base, const std::string& name,
                 std::deque<std::string>& todo, int& hops) {
  if (++hops > LINK_HOPS) {
    walk.error = ELOOP;
    return false;
  }
  const std::optional<std::string> text = link_text(walk.directory(), name);
  // The entry may have vanished or stopped being a link since the caller looked at it, so a text
  // that cannot be read is reported as a missing entry.
  if (!text || text->empty()) {
    walk.error = ENOENT;
    return false;
  }
  if ((*text)[0] != '/') {
    // A relative link goes on from the directory that holds it, which is where the walk stands, so
    // the opened directories stay.
    split_into(*text, todo, true);
    return true;
  }
  // An absolute link is inside only when it names a place below the base by its path.
  const std::string root = base_path_of(base);
  // The character after the prefix must be '/' or the end. With the base "/home/u/c", the link
  // "/home/u/c/a" is below it, but "/home/u/c2/a" is not, although it starts with the same text.
  const bool below = !root.empty() && (root == "/" || text->compare(0, root.size(), root) == 0) &&
                     (root == "/" || text->size() == root.size() || (*text)[root.size()] == '/');
  if (!below) {
    walk.error = LEADS_OUT;
    std::string rest;
    for (const std::string& part : todo) rest += "/" + part;
    walk.target = lexically_normal(*text + rest);
    return false;
  }
  // The link starts again at the base, so the directories walked so far are dropped. Its
  // components are then opened one by one from there, with the same checks as any others.
  walk.opened.clear();
  walk.names.clear();
  // Only the part below the base is walked: with the base "/home/u/c", "/home/u/c/a/b" leaves
  // "/a/b", whose leading empty piece the walk skips.
  split_into(root == "/" ? text->substr(1) : text->substr(root.size()), todo, true);
  return true;
}

}  // namespace

namespace posix_detail {

// The place reached, relative to the base and with followed links already resolved, so it can
// differ from the path asked for. Empty for the base itself.
std::string Walk::path() const {
  std::string out = joined(names, {});
  if (!last.empty()) out += (out.empty() ? "" : "/") + last;
  return out;
}

// Works through a queue of components. Directories are opened and pushed onto the walk, and a link
// is replaced in the queue by its text. The final component is not opened but left in `last`, for
// the caller to use relative to the last opened directory. It need not exist, so a walk can lead
// to a file still to be made.
Walk walk_below(const BaseDirectory& base, std::string_view path, bool follow_last) {
  Walk walk;
  // Without a held descriptor the walk starts at the process's current directory.
  walk.base = base.handle() >= 0 ? static_cast<int>(base.handle()) : AT_FDCWD;
  std::deque<std::string> todo;
  // An empty path means the base. Splitting it would give one empty piece, which the check below
  // refuses.
  if (!path.empty()) split_into(path, todo, false);
  // The caller's path must be plain names: "/a", "a//b", "a/", "./a" and "../a" all give EINVAL.
  // This runs before any link is read, so a ".." met later comes from a link's text.
  for (const std::string& part : todo) {
    if (part.empty() || part == "." || part == "..") {  // an absolute path begins with ""
      walk.error = EINVAL;
      return walk;
    }
  }
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;  // within a link's text
    if (part == "..") {
      // With no directory left to go back from, ".." would step above the base. With the base
      // "/home/u/c" and "d/f" still to come, the target reported is "/home/u/d/f".
      if (walk.names.empty()) {
        walk.error = LEADS_OUT;
        const std::string root = base_path_of(base);
        walk.target = lexically_normal(root + "/../" + joined({}, todo));
        return walk;
      }
      // Going back returns to the parent descriptor already held. Opening ".." instead could lead
      // elsewhere if the directory had been moved meanwhile. `opened` and `names` must shrink
      // together.
      walk.opened.pop_back();
      walk.names.pop_back();
      continue;
    }
    if (todo.empty()) {
      struct stat st {};
      // A failed fstatat is no error here: the name is kept as `last`, and the caller's own
      // operation finds out whether it exists.
      if (follow_last && fstatat(walk.directory(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        // The link's text may bring several components, so the loop goes on and the last of them
        // becomes the final one.
        if (!follow_link(walk, base, part, todo, hops)) return walk;
        continue;
      }
      walk.last = std::move(part);
      return walk;
    }
    // O_NOFOLLOW makes the open fail on a link, which is then read and followed by hand below, so
    // the kernel never resolves one unseen.
    Fd next(
        openat(walk.directory(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.valid()) {
      walk.opened.push_back(std::move(next));
      walk.names.push_back(std::move(part));
      continue;
    }
    // Kept now, as the fstatat below may overwrite errno.
    const int open_error = error_now();
    struct stat st {};
    if (fstatat(walk.directory(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      walk.error = error_now();
      return walk;
    }
    // The failed open does not say reliably whether a link was in the way, so the type decides. A
    // directory that could not be opened reports the open's error, such as EACCES, and anything
    // else that is no link reports ENOTDIR.
    if (!S_ISLNK(st.st_mode)) {
      walk.error = S_ISDIR(st.st_mode) ? open_error : ENOTDIR;
      return walk;
    }
    if (!follow_link(walk, base, part, todo, hops)) return walk;
  }
  // Also reached with `follow_last` when a link's text ends in "/", "." or "..": `last` is then
  // empty and the walk stands in the directory meant.
  return walk;  // the base itself
}

// A link as the last component is not followed, so callers act on the entry itself. On failure
// `walk.error` holds the reason.
bool walk_to_entry(const BaseDirectory& base, std::string_view path, Walk& walk) {
  walk = walk_below(base, path, false);
  return reached_entry(walk);
}

// Opens the walk's last component for reading if it is a regular file. The caller owns the
// descriptor returned; -1 leaves the reason in errno.
int open_regular_at(const Walk& walk, struct stat& st) {
  const char* name = walk.last.c_str();
  // Looked at before opening, since merely opening a device can have effects.
  if (fstatat(walk.directory(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  const int fd =
      openat(walk.directory(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // The entry may have been swapped since the first look, so the opened file is checked again.
  // `st` then describes the file behind the descriptor, whose size the callers use.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // Set after close, which may itself change errno.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace posix_detail

namespace {

// A descriptor to sync a walk's directory by (the base's may be AT_FDCWD). Best effort: some
// file systems cannot sync a directory.
void sync_directory(const Walk& walk) {
  // AT_FDCWD is a marker for the *at calls and no real descriptor, so fsync cannot take it; "." is
  // opened instead.
  if (walk.directory() != AT_FDCWD) {
    (void)fsync(walk.directory());
    return;
  }
  const Fd here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (here.valid()) (void)fsync(here.get());
}

// The steps of a rename between the last components of two walks, for rename_with_steps,
// which names the two ends by the paths given to it.
class WalkRenameSteps final : public RenameSteps {
 public:
  WalkRenameSteps(const Walk& from, std::string from_path, const Walk& to, std::string to_path)
      : from_(from), to_(to), from_path_(std::move(from_path)), to_path_(std::move(to_path)) {}

  int rename_no_replace(const std::string& from, const std::string& to) override {
    const End a = end(from);
    const End b = end(to);
    return result(renameat2(a.directory, a.name, b.directory, b.name, RENAME_NOREPLACE));
  }
  int hard_link(const std::string& from, const std::string& to) override {
    const End a = end(from);
    const End b = end(to);
    return result(linkat(a.directory, a.name, b.directory, b.name, 0));
  }
  int create_exclusive(const std::string& path, std::string_view content) override {
    const End e = end(path);
    Fd fd(openat(e.directory, e.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) return error_now();
    // write may take only a part, so the loop goes on from `done`. On an error the partial file is
    // removed again, so a failed call leaves no half-written target.
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t wrote = write(fd.get(), content.data() + done, content.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        const int error = wrote < 0 ? error_now() : ENOSPC;
        fd.reset();
        (void)unlinkat(e.directory, e.name, 0);
        return error;
      }
      done += static_cast<size_t>(wrote);
    }
    // Released first, so that the Fd does not close it a second time. close can be where a failed
    // write first shows, so its result counts.
    if (close(fd.release()) == 0) return 0;
    const int error = error_now();
    (void)unlinkat(e.directory, e.name, 0);
    return error;
  }
  int rename_replacing(const std::string& from, const std::string& to) override {
    const End a = end(from);
    const End b = end(to);
    return result(renameat(a.directory, a.name, b.directory, b.name));
  }
  int remove(const std::string& path) override {
    const End e = end(path);
    return result(unlinkat(e.directory, e.name, 0));
  }
  std::optional<std::string> read_small_file(const std::string& path, size_t limit) override {
    const End e = end(path);
    const Fd fd(
        openat(e.directory, e.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    // A file of exactly `limit` bytes is still read; one byte more gives nullopt.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > limit) {
      return std::nullopt;
    }
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = read(fd.get(), bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    // The file became shorter after its size was taken, or a read failed. A part is not passed off
    // as the whole.
    if (done != bytes.size()) return std::nullopt;
    return bytes;
  }

 private:
  struct End {
    int directory;
    const char* name;
  };
  // Chosen by comparing text, so the paths must arrive spelled as they were given to the
  // constructor. A path other than `from_path_` is taken for the target. The name returned points
  // into the walk's `last`.
  End end(const std::string& path) const {
    const Walk& walk = path == from_path_ ? from_ : to_;
    return End{walk.directory(), walk.last.c_str()};
  }
  static int result(int returned) { return returned == 0 ? 0 : error_now(); }

  const Walk& from_;
  const Walk& to_;
  const std::string from_path_;
  const std::string to_path_;
};

}  // namespace

// Holds the current directory both as a descriptor and as text: the walks start from the first,
// while absolute links and messages need the second. If either cannot be had, an unset base is
// returned.
BaseDirectory Platform::open_base_directory() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return BaseDirectory();
  BaseDirectory unset;
  std::string path = base_path_of(unset);
  if (path.empty()) {
    close(fd);
    return BaseDirectory();
  }
  return BaseDirectory(fd, std::move(path));
}

Placement Platform::place_in(const BaseDirectory& base, std::string_view path, bool follow_last) {
  return placement_of(walk_below(base, path, follow_last));
}

std::optional<FileStat> Platform::stat_in(const BaseDirectory& base, std::string_view path) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return std::nullopt;
  struct stat st {};
  // Flag 0 follows a final link, so the result describes what it points to, and a dangling link
  // gives nullopt. entry_exists_in does not follow it and reports such a link as present.
  if (fstatat(walk.directory(), walk.last.c_str(), &st, 0) != 0) return std::nullopt;
  return posix_detail::stat_of(st);
}

bool Platform::entry_exists_in(const BaseDirectory& base, std::string_view path) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return false;
  struct stat st {};
  return fstatat(walk.directory(), walk.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Returns 0 or an error code. Here a final link is followed, so the answer is about the place it
// leads to.
int Platform::writable_in(const BaseDirectory& base, std::string_view path) {
  const Walk walk = walk_below(base, path, true);
  if (!walk.ok()) return walk.error;
  // An empty `last` means that the walk stands in the directory asked about.
  const char* name = walk.last.empty() ? "." : walk.last.c_str();
  struct stat st {};
  if (fstatat(walk.directory(), name, &st, 0) != 0) return error_now();
  // A regular file: whether it could be written (appended to).
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return ENOTDIR;
  // AT_EACCESS asks with the effective user and group, as a real write would be judged; the
  // default uses the real ones.
  return faccessat(walk.directory(), name, W_OK, AT_EACCESS) == 0 ? 0 : error_now();
}

bool Platform::make_directory_in(const BaseDirectory& base, std::string_view path) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return false;
  // Makes one level only: the parents must exist, and an entry already there makes it fail.
  return mkdirat(walk.directory(), walk.last.c_str(), 0777) == 0;
}

RenameResult Platform::rename_in(const BaseDirectory& base, std::string_view from,
                                 std::string_view to) {
  Walk source;
  if (!walk_to_entry(base, from, source)) return {RenameResult::FAILED, source.error};
  Walk target;
  if (!walk_to_entry(base, to, target)) return {RenameResult::FAILED, target.error};
  // Both walks are done before the first step, so all steps work in the same two opened
  // directories even if a path is changed meanwhile. The same texts go to the steps and to
  // rename_with_steps, as the steps tell the ends apart by them.
  WalkRenameSteps steps(source, std::string(from), target, std::string(to));
  return rename_with_steps(steps, std::string(from), std::string(to));
}

bool Platform::remove_file_in(const BaseDirectory& base, std::string_view path) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return false;
  // Without AT_REMOVEDIR a directory is refused, and a link is removed itself, not its target.
  return unlinkat(walk.directory(), walk.last.c_str(), 0) == 0;
}

bool Platform::remove_directory_in(const BaseDirectory& base, std::string_view path) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return false;
  // Removes an empty directory only; one with entries makes it fail.
  return unlinkat(walk.directory(), walk.last.c_str(), AT_REMOVEDIR) == 0;
}

CreateOutcome Platform::create_file_in(const BaseDirectory& base, std::string_view path,
                                       std::string_view content, bool /*text*/) {
  Walk walk;
  // False in the outcome means that nothing was created, also when the name was already taken,
  // which O_EXCL refuses. True with an error means that the file exists but its content may be
  // incomplete: it is not removed here.
  if (!walk_to_entry(base, path, walk)) return CreateOutcome{false, walk.error};
  Fd fd(openat(walk.directory(), walk.last.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid()) return CreateOutcome{false, error_now()};
  // Must live through the write loop: a write beyond the process's file size limit raises SIGXFSZ,
  // which ends the process by default. When ignored, the write fails with EFBIG instead.
  const posix_detail::FileSizeSignalIgnored beyond_limit;
  int error = 0;
  size_t done = 0;
  while (error == 0 && done < content.size()) {
    const ssize_t wrote = write(fd.get(), content.data() + done, content.size() - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else {
      error = wrote < 0 ? error_now() : ENOSPC;
    }
  }
  // Closed in any case, but an earlier write error is kept, as it is the first cause.
  if (close(fd.release()) != 0 && error == 0) error = error_now();
  return CreateOutcome{true, error};
}

// Returns false before the rename or when it fails, so the old file then still stands under its
// name and the new one keeps its own.
bool Platform::replace_file_in(const BaseDirectory& base, std::string_view from,
                               std::string_view to) {
  Walk source;
  if (!walk_to_entry(base, from, source)) return false;
  Walk target;
  if (!walk_to_entry(base, to, target)) return false;
  // The new content reaches the disk before it takes the old file's name, so a crash leaves
  // either the old file or the whole new one. A FIFO put in the new file's place must not block
  // the open.
  Fd fd(openat(source.directory(), source.last.c_str(),
               O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat made {};
  if (fstat(fd.get(), &made) != 0 || !S_ISREG(made.st_mode)) {
    errno = EINVAL;
    return false;
  }
  // The new file keeps the old one's permission bits (a have file kept private stays so).
  struct stat old {};
  const char* name = target.last.c_str();
  if (fstatat(target.directory(), name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    (void)fchmod(fd.get(), old.st_mode & 07777);
  }
  // Comes after the mode change, so content and permission bits are flushed together before the
  // rename.
  if (fsync(fd.get()) != 0) return false;
  fd.reset();
  // Only a regular file is replaced, as it stands just before the rename: a FIFO, a device or a
  // link put there meanwhile stays.
  if (fstatat(target.directory(), name, &old, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(old.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (renameat(source.directory(), source.last.c_str(), target.directory(), name) != 0) {
    return false;
  }
  // The new name too: after a power cut the directory holds the new file, not the old one.
  sync_directory(target);
  return true;
}

// Returns 0, an error code or NOT_A_REGULAR_FILE. After an error part of the line may already be
// in the file.
int Platform::append_line_in(const BaseDirectory& base, std::string_view path,
                             std::string_view content) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return walk.error;
  const char* name = walk.last.c_str();
  // Only a regular file is opened: a FIFO would hang the run, and opening a device may do
  // anything. A link is refused too rather than followed.
  struct stat st {};
  // Remembered for the end, where only a newly made file needs its directory synced.
  const bool existed = fstatat(walk.directory(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && !S_ISREG(st.st_mode)) return NOT_A_REGULAR_FILE;
  constexpr int FLAGS = O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool readable = true;
  // Opened for reading too, because the last byte is looked at before appending.
  Fd fd(openat(walk.directory(), name, O_RDWR | FLAGS, 0666));
  if (!fd.valid() && errno == EACCES) {
    readable = false;  // a journal that may only be written: its last byte cannot be told
    fd = Fd(openat(walk.directory(), name, O_WRONLY | FLAGS, 0666));
  }
  // With O_NOFOLLOW, ELOOP means that a link took the name after the check above.
  if (!fd.valid()) return errno == ELOOP ? NOT_A_REGULAR_FILE : error_now();
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return NOT_A_REGULAR_FILE;
  // O_NONBLOCK was only there to keep the open from hanging; the writes should wait as usual.
  if (!posix_detail::make_blocking(fd.get())) return error_now();
  std::string line;
  // Starts as a newline, so an empty, write-only or unreadable file gets no extra one.
  char last = '\n';
  // An unfinished last line is ended first, so the new one does not run into it: a file "a\nb" has
  // 3 bytes, the byte at offset 2 is 'b', and appending "c\n" writes "\nc\n".
  if (readable && st.st_size > 0 && pread(fd.get(), &last, 1, st.st_size - 1) == 1 &&
      last != '\n') {
    line.push_back('\n');
  }
  line.append(content);
  const posix_detail::FileSizeSignalIgnored beyond_limit;
  int error = 0;
  size_t done = 0;
  while (error == 0 && done < line.size()) {
    const ssize_t n = write(fd.get(), line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write that takes nothing and gives no error would loop forever, so it counts as an I/O
      // error.
      error = n < 0 ? error_now() : EIO;
    }
  }
  if (error == 0 && fsync(fd.get()) != 0) error = error_now();
  if (close(fd.release()) != 0 && error == 0) error = error_now();
  // fsync on the file does not cover its name in the directory, which matters only when the file
  // is new.
  if (error == 0 && !existed) sync_directory(walk);
  return error;
}

std::unique_ptr<ByteSource> Platform::open_file_source_in(const BaseDirectory& base,
                                                          std::string_view path) {
  Walk walk;
  if (!walk_to_entry(base, path, walk)) return nullptr;
  struct stat st {};
  const int fd = posix_detail::open_regular_at(walk, st);
  if (fd < 0) return nullptr;
  // The descriptor is handed on and not closed here. The size is the one taken from the opened
  // file.
  return posix_detail::descriptor_source(fd, static_cast<int64_t>(st.st_size));
}

WholeFileRead Platform::read_whole_file_in(const BaseDirectory& base, std::string_view path,
                                           const WholeFileAllocator& allocate) {
  WholeFileRead outcome;
  Walk walk;
  if (!walk_to_entry(base, path, walk)) {
    outcome.open_error = walk.error;
    return outcome;
  }
  struct stat st {};
  // Held by an Fd, so it stays open during read_whole and is closed on return.
  const Fd fd(posix_detail::open_regular_at(walk, st));
  if (!fd.valid()) {
    outcome.open_error = error_now();
    return outcome;
  }
  return posix_detail::read_whole(fd.get(), static_cast<int64_t>(st.st_size), allocate);
}

}  // namespace quindle::platform
