// The operating-system services the tool needs, behind one interface: every file, directory,
// lock, clock, environment, console and process call of the tool goes through a Platform, so
// that a POSIX and a Windows implementation can sit side by side and a test can stand in for any
// of them (a rename that meets an existing file, a read that fails, a key press after N checks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/byte_source.h"
#include "base/terminal_state.h"

namespace quindle::platform {

// The separator the tool puts into paths it composes ('/' on POSIX, '\\' on Windows).
char path_separator();

// The length of the directory part of `path`, its last separator included; 0 when the path
// names no directory (the caller then puts "." and the separator in front). POSIX: up to the
// last '/'. Windows: up to the last '\\' or '/' (a path typed as "C:/games/x.d64"), or the
// drive of a drive-relative path ("C:x.d64").
size_t directory_part_length(std::string_view path);

// `path` as a run names it (the base directory followed by a relative path, or a path typed on
// the command line, relative to the current directory) relative to the base directory
// `base_directory` (ending in the separator; empty: the current directory): nullopt when it
// does not name a place below the base by its text (an absolute path elsewhere, a drive, an
// empty, "." or ".." component after the leading "./").
[[nodiscard]] std::optional<std::string> relative_to_base(const std::string& base_directory,
                                                          std::string_view path);

// Whether `path` names a place without the current directory's help (POSIX "/x"; Windows
// "\\server\x", "\x", "C:\x", and "C:x", which another drive's current directory decides).
[[nodiscard]] bool is_absolute_path(std::string_view path);

// Whether `path` (relative to `base_directory`, ending in the separator, unless absolute) names
// the base or a place below it once its ".." and "." components are taken as text.
[[nodiscard]] bool lexically_below(const std::string& base_directory, std::string_view path);

// The components of a relative path, split at the separators this system knows.
[[nodiscard]] std::vector<std::string_view> path_components(std::string_view path);

// Whether two names of entries are one name to this system (Windows folds ASCII letter case).
[[nodiscard]] bool same_component(std::string_view a, std::string_view b);

// True when `name` matches a "*.*" or "*.EXT" pattern as list_directory matches it.
bool matches_pattern(std::string_view name, std::string_view pattern);

// What an entry is, once its symbolic links are followed (a dangling link is OTHER).
enum class EntryKind : uint8_t {
  UNKNOWN,  // the listing did not say; one stat tells
  FILE,     // a regular file
  DIRECTORY,
  OTHER,  // a FIFO, device, socket, dangling link
};

// What one stat of an entry gives: enough to tell whether a file is still the one met before,
// and which file it is whichever of its names leads to it. Times are in nanoseconds since the
// epoch, at the finest resolution the file system keeps.
struct FileStat {
  EntryKind kind = EntryKind::UNKNOWN;
  uint64_t device = 0;   // the file system (POSIX st_dev; Windows the volume serial number)
  uint64_t file_id = 0;  // the file on it (POSIX st_ino; Windows the file index)
  int64_t size = 0;
  int64_t modified_ns = 0;  // last change of the content
  int64_t changed_ns = 0;   // last change of the content or the entry (POSIX st_ctime)
  uint64_t links = 0;       // the number of names (hard links) the file has
  bool operator==(const FileStat&) const = default;
};

// A directory a scan's listing keeps open while the scan reads its entries, so that each entry
// is looked at and opened relative to it: one lookup of the name, not of the whole path (POSIX:
// a descriptor; Windows: none yet, every entry goes by its path). Only so many are held at once
// (HELD_DIRECTORY_LIMIT, less where the process may open few files); a listing made past that
// keeps none, and its entries go by their paths. One made by default holds nothing.
class HeldDirectory {
 public:
  HeldDirectory() = default;
  // Takes over an open handle, counted against the limit by the native platform that opened it.
  explicit HeldDirectory(intptr_t handle) : handle_(handle) {}
  ~HeldDirectory();
  HeldDirectory(HeldDirectory&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  HeldDirectory& operator=(HeldDirectory&& other) noexcept;
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  [[nodiscard]] bool held() const { return handle_ >= 0; }
  [[nodiscard]] intptr_t handle() const { return handle_; }

 private:
  intptr_t handle_ = -1;
};

// The most directories the listings of one process hold open at once.
inline constexpr unsigned HELD_DIRECTORY_LIMIT = 1024;

struct DirEntry {
  std::string name;  // without directory
  EntryKind kind = EntryKind::UNKNOWN;
  // Filled by the listing where it gives all of it cheaply, else by stat_entry; nullopt until
  // then, or when the entry cannot be looked at.
  std::optional<FileStat> stat;
  // The directory the entry was listed in, when its listing holds it open; nullptr: none.
  const HeldDirectory* directory = nullptr;
};

// A directory's entries as a scan keeps them for a whole run: the names side by side in one
// arena and 8 bytes an entry, a stat only for the entries the listing had one for.
class NameListing {
 public:
  struct Entry {
    uint32_t name_at = 0;  // the name's first byte in the arena
    uint16_t name_size = 0;
    EntryKind kind = EntryKind::UNKNOWN;
    uint8_t tag = 0;  // the user's own: the scan notes an entry's pattern there
  };
  // Adds an entry (none for an empty name); false, adding nothing, when the listing can hold no
  // more (4 GiB of names).
  bool add(std::string_view name, EntryKind kind, const std::optional<FileStat>& stat);
  [[nodiscard]] std::string_view name(const Entry& entry) const {
    return {names_.data() + entry.name_at, entry.name_size};
  }
  // nullptr when the listing had none.
  [[nodiscard]] const FileStat* stat(const Entry& entry) const;
  [[nodiscard]] std::vector<Entry>& entries() { return entries_; }
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  // Byte for byte, as list_directory sorts.
  void sort_by_name();
  // The directory, when the listing holds it open for the reads of its entries.
  [[nodiscard]] const HeldDirectory& directory() const { return directory_; }
  void hold(HeldDirectory directory) { directory_ = std::move(directory); }

 private:
  HeldDirectory directory_;
  std::string names_;
  std::vector<Entry> entries_;
  // By the name's place in the arena, ascending (the order the entries were added in).
  std::vector<std::pair<uint32_t, FileStat>> stats_;
};

// What the standard streams are, for the way a run shows its progress.
struct StandardTerminals {
  bool error = false;       // standard error is a terminal (on Windows a console)
  bool output_too = false;  // standard output is that terminal too
  unsigned columns = 0;     // the terminal's width; 0 when it does not tell
};

// How read_whole_file went. Each field is set only when the step before it succeeded.
struct WholeFileRead {
  bool opened = false;     // a regular file was opened
  int open_error = 0;      // when not: why, as an errno value (ENOENT: nothing of that name)
  int64_t size = -1;       // its length in bytes, negative when it cannot be told
  bool allocated = false;  // the caller gave a buffer for it
  uint64_t got = 0;        // bytes read into that buffer; fewer than size after a read error
};

// Gives the buffer a file of `size` bytes is read into; nullptr refuses (the file is then not
// read).
using WholeFileAllocator = std::function<uint8_t*(uint64_t size)>;

// What append_line_in says of a path that names no regular file.
inline constexpr int NOT_A_REGULAR_FILE = -1;

// How a rename went, and why it failed: callers tell a name that is taken from a directory
// that cannot take the file at all.
struct RenameResult {
  enum Kind {
    OK,
    TARGET_EXISTS,  // nothing was changed
    FAILED,         // nothing was changed (missing directory, permissions, ...)
  };
  // Not explicit: `return RenameResult::OK;` makes one.
  RenameResult(Kind outcome = OK, int why = 0) : kind(outcome), error(why) {}
  Kind kind;
  int error;  // the errno value of a failure (EEXIST for TARGET_EXISTS); 0 when none is known
  bool operator==(Kind outcome) const { return kind == outcome; }
};

// How creating a file went: whether it was created (it then exists, whole or in part), and the
// errno value of what failed (0: all was written; EEXIST: an entry of that name is there).
struct CreateOutcome {
  bool created = false;
  int error = 0;
};

// The collection's base directory (the current directory when a run starts), held open until
// the run ends. Every change a run makes to the collection is made by the Platform's *_in
// operations relative to it, directory by directory, so that a link swapped in between two
// calls cannot redirect a write out of it. One made by default stands for the current
// directory as it is at each call.
class BaseDirectory {
 public:
  BaseDirectory() = default;
  // Takes over an open handle (POSIX: a descriptor; Windows: a directory HANDLE) and the
  // directory's absolute path without a trailing separator; made by the native platform.
  BaseDirectory(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~BaseDirectory();
  BaseDirectory(BaseDirectory&& other) noexcept
      : handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = -1;
  }
  BaseDirectory& operator=(BaseDirectory&& other) noexcept;
  BaseDirectory(const BaseDirectory&) = delete;
  BaseDirectory& operator=(const BaseDirectory&) = delete;

  // The one that stands for the current directory at each call.
  [[nodiscard]] static const BaseDirectory& current();

  // -1 for the current directory looked up at each call.
  [[nodiscard]] intptr_t handle() const { return handle_; }
  // Empty for the current directory looked up at each call.
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  intptr_t handle_ = -1;
  std::string path_;
};

// What an operation below the base reports (as its errno value) when a link on the way leads
// out of the base: nothing was done.
inline constexpr int LEADS_OUT = -2;

// Where a path below the base leads once its links are followed (Platform::place_in).
struct Placement {
  enum Kind : uint8_t {
    INSIDE,       // `path`: the place below the base, free of links (it need not exist)
    OUTSIDE,      // a link on the way leads out of the base; `target`: where (absolute)
    UNREACHABLE,  // a directory on the way is missing or no directory, or links loop: `error`
  };
  Kind kind = UNREACHABLE;
  std::string path;
  std::string target;
  int error = 0;
};

// How taking a lock went.
enum class LockOutcome {
  LOCKED,          // this process holds the lock
  HELD_ELSEWHERE,  // another process holds it
  UNAVAILABLE,     // it cannot be taken here (no lock file can be made, no file to lock)
};

// What a lock is taken on. Either kind is exclusive and advisory, never waits, and is released
// by the system when the process dies.
enum class LockKind : uint8_t {
  // A lock file at the path, made when missing, into which the holder writes its text; the
  // holder removes it when it releases the lock, and a lock file left by a holder that died is
  // taken over by the next process.
  LOCK_FILE,
  // The regular file at the path itself, which every run reaches whichever of the file's names
  // or links it comes by (two collections whose have files are hard links to one file). Nothing
  // is written to the file, and it stays readable and replaceable while locked; the lock stays
  // with the file the name led to when it was taken, also once that name is given to a new
  // file. POSIX: flock on the file; Windows: a named semaphore made from the file's identity (the
  // file is not held open, so it can be replaced).
  FILE_ITSELF,
};

// The most a lock file's holder text is read of.
inline constexpr size_t LOCK_HOLDER_LIMIT = 4096;

// A lock this process holds, until it goes.
class Lock {
 public:
  virtual ~Lock() = default;
};

// What Platform::lock_in gives.
struct TakenLock {
  LockOutcome outcome = LockOutcome::UNAVAILABLE;
  std::unique_ptr<Lock> lock;  // LOCKED: held while it lives
  // A lock file held elsewhere: what its holder wrote into it (at most LOCK_HOLDER_LIMIT bytes,
  // as they are: the caller reads them as untrusted).
  std::string held_by;
};

// Every operating-system service of the tool. This class is the native implementation of the
// build (POSIX or Windows); a test derives from it and overrides what it stands in for.
class Platform {
 public:
  virtual ~Platform() = default;

  // ---- Below the collection's base directory ----
  // Paths are relative to the base, their components separated by '/' (on Windows also '\\'),
  // none empty, "." or ".."; anything else (an absolute path, a drive) is refused with EINVAL.
  // The directories on the way are opened one by one without following links: a link among
  // them is followed only to a place below the base (every link met checked alike, at most 40),
  // one leading out fails the call with LEADS_OUT. The last component is the entry itself: a
  // link there is renamed, removed or refused, never followed (except by place_in and stat_in).

  // The current directory, opened as the base of a run; one made by default when it cannot be.
  virtual BaseDirectory open_base_directory();
  // Where `path` leads, every link on the way followed (the last one too when `follow_last`).
  virtual Placement place_in(const BaseDirectory& base, std::string_view path, bool follow_last);
  // What one stat of the entry says, its last link followed (as stat_entry).
  virtual std::optional<FileStat> stat_in(const BaseDirectory& base, std::string_view path);
  // Whether an entry of that name is there (a dangling link counts).
  virtual bool entry_exists_in(const BaseDirectory& base, std::string_view path);
  // 0 when the directory `path` ("" for the base) could take a new entry now (the file system
  // is writable and so is the directory), or the regular file `path` could be written, else the
  // errno value of why not. Changes nothing.
  virtual int writable_in(const BaseDirectory& base, std::string_view path);
  // As make_directory and remove_file (errno tells why a call failed).
  virtual bool make_directory_in(const BaseDirectory& base, std::string_view path);
  // Renames a file, never replacing an existing one (rename_with_steps).
  virtual RenameResult rename_in(const BaseDirectory& base, std::string_view from,
                                 std::string_view to);
  virtual bool remove_file_in(const BaseDirectory& base, std::string_view path);
  // Removes a directory that is empty; false when that failed (it is not empty, for one).
  virtual bool remove_directory_in(const BaseDirectory& base, std::string_view path);
  // As create_file and replace_file; neither follows a link at either name.
  virtual CreateOutcome create_file_in(const BaseDirectory& base, std::string_view path,
                                       std::string_view content, bool text);
  virtual bool replace_file_in(const BaseDirectory& base, std::string_view from,
                               std::string_view to);
  // Appends the line `content` (ending in a line feed) to the file at `path`, made when
  // missing, and makes it durable (the file, and the directory entry of a new one) before
  // returning: 0, or the errno value of what failed, NOT_A_REGULAR_FILE when something other
  // than a regular file is there (a FIFO, a device, a directory, a link), which is never opened
  // for writing. A file that does not end in a line feed gets one first, so that a line cut
  // short stays one line of its own.
  virtual int append_line_in(const BaseDirectory& base, std::string_view path,
                             std::string_view content);
  // The regular file at `path` as a byte source; nullptr when it cannot be opened or is no
  // regular file (a link at `path` is not followed), with errno telling why.
  virtual std::unique_ptr<ByteSource> open_file_source_in(const BaseDirectory& base,
                                                          std::string_view path);
  // As read_whole_file, for the regular file at `path` (a link at `path` is not followed).
  virtual WholeFileRead read_whole_file_in(const BaseDirectory& base, std::string_view path,
                                           const WholeFileAllocator& allocate);
  // Takes a lock of `kind` on `path` (the lock file, or the regular file itself; a link at
  // `path` is not followed); `holder` is what a lock file holds once it is locked.
  virtual TakenLock lock_in(const BaseDirectory& base, std::string_view path, LockKind kind,
                            std::string_view holder);

  // ---- Anywhere: paths as given, relative ones to the current directory ----

  // The current directory without a trailing separator, or nullopt.
  virtual std::optional<std::string> current_directory();

  // The entries of `directory` (a path ending in the separator) whose names match `pattern`:
  // "*.*" matches every entry, "*.EXT" a name ending in '.' and EXT (ASCII case folded).
  // Sorted by name, byte for byte. "." and ".." are never listed. nullopt when the directory
  // cannot be read, with errno telling why (ENAMETOOLONG for a path beyond the system's limit).
  virtual std::optional<std::vector<DirEntry>> list_directory(const std::string& directory,
                                                              std::string_view pattern);

  // Every entry of `directory` (as list_directory with "*.*" lists them), in no particular
  // order, kept compactly for a scan of a large directory. nullopt when it cannot be read, with
  // errno telling why. The native platform keeps the directory open in the listing (while
  // fewer than the limit are held) for the *_at calls below; a test's platform keeps none, so
  // that the path-based calls it stands in for see every read.
  virtual std::optional<NameListing> list_names(const std::string& directory);

  // An entry of a scan's listing, reached relative to the directory its listing holds
  // (`entry.directory`) by its name alone, or, where none is held, by `path` (the directory's
  // path and the name) through stat_entry, read_whole_file and open_file_source.
  // The one stat of the entry (its last link followed); nullopt, with errno telling why, when
  // it cannot be looked at.
  virtual std::optional<FileStat> stat_entry_at(const DirEntry& entry, const std::string& path);
  // Reads the regular file whole, as read_whole_file does. `known`, when given, is the stat just
  // taken of it (stat_entry_at, or the listing's), which the read trusts for the size and the
  // kind instead of taking another: it opens the file and reads it with one call (and one
  // byte more, which must not come), and asks the file itself only when the read does not end
  // where the stat said (the file changed, or something else took its place).
  virtual WholeFileRead read_whole_file_at(const DirEntry& entry, const std::string& path,
                                           const FileStat* known,
                                           const WholeFileAllocator& allocate);
  // The regular file as a byte source, as open_file_source gives it; with `known` (as above)
  // its size is the stat's.
  virtual std::unique_ptr<ByteSource> open_file_source_at(const DirEntry& entry,
                                                          const std::string& path,
                                                          const FileStat* known);

  // Creates one directory with default permissions; false when that failed, with errno
  // telling why.
  virtual bool make_directory(const std::string& path);

  // Moves `from` over `to`, replacing it in one step (for files the tool itself rewrites,
  // written to a temporary file first); false when that failed, leaving `to` as it was. The
  // new file gets the old one's permission bits, and reaches the disk (content and name)
  // before this returns.
  virtual bool replace_file(const std::string& from, const std::string& to);
  // The same without making anything durable: for a file that is checked whenever it is read
  // and rebuilt when the check fails (the fingerprint cache), a crash may leave the old file,
  // the new one or a torn one, but never costs a sync.
  virtual bool replace_file_unsynced(const std::string& from, const std::string& to);

  // Creates `path` as a new file, never replacing anything, and writes `content` to it (in
  // text mode, with the platform's line ends, when `text`).
  virtual CreateOutcome create_file(const std::string& path, std::string_view content, bool text);

  // Removes a file; false when that failed.
  virtual bool remove_file(const std::string& path);

  // Whether an entry (file, directory or anything else) of that path exists.
  virtual bool entry_exists(const std::string& path);

  // What one stat of `path` (links followed) says; nullopt when it cannot be looked at. Never
  // opens the file for reading or writing, so a FIFO cannot block it.
  virtual std::optional<FileStat> stat_entry(const std::string& path);

  // The regular file at `path` as a byte source read at explicit offsets, open until the
  // source is released; nullptr when it cannot be opened or is no regular file (a directory,
  // FIFO or device named like an image), with errno telling why as WholeFileRead::open_error.
  virtual std::unique_ptr<ByteSource> open_file_source(const std::string& path);

  // Reads the regular file at `path` whole, the lean way a scan wants it: open, take its size,
  // ask `allocate` for a buffer of that many bytes, read it with one read (more only after a
  // short one), close. No stream, no seek.
  virtual WholeFileRead read_whole_file(const std::string& path,
                                        const WholeFileAllocator& allocate);

  // ---- The process ----

  // The value of the environment variable `name`; nullopt when it is not set.
  virtual std::optional<std::string> environment(const char* name);
  // The time of day: nanoseconds since the epoch (UTC).
  virtual int64_t wall_clock_nanoseconds();
  // Milliseconds on a clock that never goes back (not the time of day).
  virtual uint64_t monotonic_milliseconds();
  // 64 bits no other process or call is likely to draw alike (names of temporary files).
  virtual uint64_t random_number();
  // The number of CPUs this process may run on (its affinity mask), at least 1; the number of
  // online CPUs where that cannot be told.
  virtual unsigned usable_cpu_count();
  // The id of this process, as the system numbers processes.
  virtual unsigned long process_id();
  // Tunes the C library's allocator for a scan, which takes and gives back one image-sized
  // buffer per image; nothing where there is nothing to tune.
  virtual void tune_allocator_for_scan();
  // Starts `body` on a thread besides the run's own (a worker, the console's timer) with every
  // signal but the faults it raises itself blocked from its first instruction on: the stop and
  // terminal handlers then always run on the run's thread, between its own calls, even for a
  // signal that comes while the thread is still starting. A thread that could not be started
  // comes back not joinable. On Windows a plain thread (console events have a thread of their
  // own).
  virtual std::thread start_thread(std::function<void()> body);

  // ---- The console ----

  // Readies the standard streams for a run, before anything is printed: gives the console its
  // writer to them, tells it which of them are terminals, and makes a write to a closed pipe
  // fail (SIGPIPE ignored) instead of ending the program, so that such a run still ends
  // normally.
  virtual void prepare_standard_streams();
  // Whether standard output has failed in a way that means nobody reads it (a closed pipe).
  virtual bool standard_output_gone();

  // Whether a key press is waiting on the console; never consumes it. At most one system call
  // (more only when the scan has just come back to the foreground of its terminal).
  virtual bool key_pending();

  // The watch, from begin to end: the console in single-key mode whenever the program is in
  // the foreground of its terminal, and Ctrl-C, SIGTERM and SIGHUP (Windows: Ctrl-C,
  // Ctrl-Break, the console window closing, log-off, shut-down) taken as a request to stop
  // instead of ending the program. A second Ctrl-C or SIGTERM ends it at once; hang-ups
  // never do (a closing terminal sends more than one).
  virtual void begin_key_watch();
  virtual void end_key_watch();
  // Whether such a signal came since begin_key_watch; stays true.
  virtual bool stop_signalled();
  // The number of the first such signal (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C is
  // SIGINT, Ctrl-Break SIGBREAK, and the console window closing, log-off and shut-down count
  // as a hang-up, 1); 0 while none came.
  virtual int stop_signal_number();

  // ---- The status line on standard error ----

  // Whether standard error and standard output are terminals, and how wide.
  virtual StandardTerminals standard_terminals();
  // Readies standard error, a terminal, for a status line redrawn in place, and follows its
  // width from now on (POSIX: SIGWINCH, unless the program was started with it taken; Windows:
  // the console's buffer info, asked each time). True when it takes the sequence that erases to
  // the end of the line (POSIX: always; Windows: once the console's virtual-terminal processing
  // could be switched on, which end_status_line puts back), false when spaces must overwrite
  // the line.
  virtual bool begin_status_line();
  virtual void end_status_line();
  // The terminal on standard error now: its width (asked of it again only after it was
  // resized, between begin_status_line and end_status_line) and whether this program is in its
  // foreground (POSIX: the terminal's foreground process group; Windows: always). Any thread
  // may ask.
  virtual TerminalState error_terminal_state();
};

// Whether prepare_standard_streams gathers standard error into batches where it is no terminal
// (it does by default). A test's reference run turns it off before, to see every message
// written at once as the console makes it.
void set_stream_batching(bool on);

// The active implementation: the native one unless a test has installed another.
Platform& current();
// Installs `replacement` (nullptr restores the native one); returns the previous one.
Platform* install(Platform* replacement);
// The native implementation of this build.
Platform& native();

// Whether the run should stop after its current file: a key press, a stop signal, or standard
// output that can no longer be written (a closed pipe). Once true it stays true. The scan's
// key check; it costs one system call at most.
bool stop_requested(Platform& os);

// The steps a rename that never replaces a file is made of, as a file system offers them.
// Each returns 0 or the errno value of its failure. The native implementation uses the real
// calls; tests give file systems that lack some of them.
class RenameSteps {
 public:
  virtual ~RenameSteps() = default;
  // The system's own rename that fails with EEXIST on an existing target; EINVAL, ENOSYS or
  // EOPNOTSUPP where the file system does not offer it.
  virtual int rename_no_replace(const std::string& from, const std::string& to) = 0;
  virtual int hard_link(const std::string& from, const std::string& to) = 0;
  // Creates a file holding `content`, failing with EEXIST when anything of that name exists;
  // a file that cannot be written whole is removed again.
  virtual int create_exclusive(const std::string& path, std::string_view content) = 0;
  // The plain rename, which replaces an existing target.
  virtual int rename_replacing(const std::string& from, const std::string& to) = 0;
  virtual int remove(const std::string& path) = 0;
  // The content of the regular file at `path` (a symbolic link is not followed) when it holds
  // at most `limit` bytes; nullopt otherwise or when it cannot be read.
  virtual std::optional<std::string> read_small_file(const std::string& path, size_t limit) = 0;
};

// What the placeholder that reserves a name holds: a file of exactly this content at a target
// name was left by a run that died between the reservation and the rename, and is ours to
// remove. An empty file, or any other, is someone's file and is never replaced.
inline constexpr std::string_view RENAME_PLACEHOLDER =
    "quindle: this name is reserved for a file being renamed into it\n";

// Renames with the best the steps offer: the no-replace rename; else a hard link and the
// removal of the old name; else the target name reserved by a placeholder of our own
// (RENAME_PLACEHOLDER), which the rename then replaces (the placeholder is removed when the
// rename fails). A placeholder of ours found at the target is removed, and the rename tried
// once more. Never replaces a file of anyone else.
[[nodiscard]] RenameResult rename_with_steps(RenameSteps& steps, const std::string& from,
                                             const std::string& to);

}  // namespace quindle::platform
