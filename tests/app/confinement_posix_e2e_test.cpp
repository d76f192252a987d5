// A downloaded collection cannot turn the tool against what lies around it: links, FIFOs and
// crafted journals in a collection that sits in a directory of its own, beside files of the
// user's; after every run the directory around the collection is exactly as it was. POSIX only:
// symbolic links, FIFOs, bind mounts and ulimit.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/journal.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/journal_text.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;
using Snapshot = std::map<std::string, std::string>;

// Every entry below `root` by relative path, as it is (links not followed): a file's bytes, a
// link's text, "<dir>", "<fifo>". `skip` is left out, with everything below it.
Snapshot snapshot(const fs::path& root, const std::string& skip = "") {
  Snapshot out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(root).generic_string();
    if (!skip.empty() && name == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::file_status status = fs::symlink_status(it->path());
    if (fs::is_symlink(status)) {
      out[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      out[name] = "<dir>";
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary | std::ios::ate);
      std::string bytes(static_cast<size_t>(in.tellg()), '\0');
      in.seekg(0);
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out[name] = std::move(bytes);
    } else {
      out[name] = "<fifo>";
    }
  }
  return out;
}

// A collection in a directory of its own ("coll"), beside the user's files ("outside") that its
// links may lead to.
class Surroundings {
 public:
  Surroundings() {
    root_.write("outside/config", "the user's own settings\n");
    root_.write("outside/log", "the user's own log\n");
    root_.write("outside/dir/keep.txt", "kept\n");
    root_.make_dir("coll");
  }
  [[nodiscard]] fs::path coll() const { return root_.path() / "coll"; }
  [[nodiscard]] std::string outside() const { return (root_.path() / "outside").string(); }
  void write(const std::string& name, const Bytes& bytes) const {
    root_.write("coll/" + name, bytes);
  }
  void write(const std::string& name, const std::string& text) const {
    root_.write("coll/" + name, text);
  }
  void link(const std::string& name, const std::string& text) const {
    fs::create_directories((coll() / name).parent_path());
    fs::create_symlink(text, coll() / name);
  }
  // What lies around the collection, and what lies in it.
  [[nodiscard]] Snapshot around() const { return snapshot(root_.path(), "coll"); }
  [[nodiscard]] Snapshot inside() const { return snapshot(coll()); }
  [[nodiscard]] std::string read(const std::string& name) const {
    return from_bytes(root_.read("coll/" + name));
  }
  [[nodiscard]] ProcessResult run(const std::vector<std::string>& args) const {
    return run_process(quindle_executable(), args, coll());
  }

 private:
  TempDir root_;
};

std::string leads_out(const std::string& name, const std::string& target, const char* nothing) {
  return "Err: " + name + " leads out of this collection (to " + target + "); " + nothing + "\n";
}

// The collection's own files may be links only to places inside it. One that leads out is
// refused before the run reads or writes anything, whatever the run: a shipped C64ren.log had
// journal lines appended to the file it led to, a C64have.dat had it replaced (the user's
// settings one directory up ended in the have file's bytes).
TEST(ConfinementOnPosix, CollectionFilesLeadingOutAreRefused) {
  struct Case {
    const char* name;
    std::string link;           // relative to the collection, or absolute
    const char* target;         // where it leads, below "outside"
    const char* hop = nullptr;  // a link on the way, inside the collection
  };
  const std::vector<Case> cases = {
      {"C64ren.log", "../outside/log", "log"},
      {"C64have.dat", "../outside/config", "config"},
      {"C64miss.txt", "../outside/config", "config"},
      {"C64have.dat", "", "config"},  // absolute
      {"C64ren.log", "hop", "log", "../outside/log"},
  };
  const std::vector<std::vector<std::string>> runs = {
      {"-cc", "-r"}, {"-cc", "-r", "-n"}, {"-cc", "-i"}, {"-cc", "-u"}, {"-cc", "-u", "-n"}};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : runs) {
      SCOPED_TRACE(std::string(c.name) + " -> " + c.link + " " + args.back());
      Surroundings s;
      s.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha)}));
      s.write("a.prg", kAlpha);
      if (c.hop != nullptr) s.link(c.link, c.hop);
      s.link(c.name, c.link.empty() ? s.outside() + "/" + c.target : c.link);
      const Snapshot around = s.around();
      const Snapshot inside = s.inside();
      const ProcessResult r = s.run(args);
      EXPECT_EQ(r.err, leads_out(c.name, s.outside() + "/" + c.target, "nothing is written there") +
                           done_text());
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(s.around(), around) << "something outside the collection changed";
      EXPECT_EQ(s.inside(), inside);
    }
  }
}

// Links inside the collection are the collection's business: the journal, the have file and
// ren/ may be links to places in it, and a run and its undo go through them.
TEST(ConfinementOnPosix, LinksWithinTheCollectionAreFollowed) {
  Surroundings s;
  s.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Beta", kBeta)}));
  s.write("a.prg", kAlpha);
  s.write("b.prg", kBeta);
  s.write("store/ren/keep.txt", "x");
  s.link("ren", "store/ren");
  s.link("C64ren.log", "store/journal.log");
  s.link("C64have.dat", (s.coll() / "store" / "have.dat").string());  // absolute, inside
  const Snapshot around = s.around();
  ProcessResult r = s.run({"-cc", "-r"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Snapshot inside = s.inside();
  EXPECT_EQ(inside["store/ren/Alpha.prg"], from_bytes(kAlpha));
  EXPECT_EQ(inside["store/ren/Beta.prg"], from_bytes(kBeta));
  EXPECT_EQ(inside["store/have.dat"], from_bytes(have_file(kVersion, {1, 2})));
  EXPECT_EQ(inside["ren"], "-> store/ren") << "the links stay links";
  EXPECT_EQ(inside.count("store/have.dat.lock"), 0u) << "the lock file beside the target went";
  size_t skipped = 0;
  const std::vector<JournalEntry> lines = parse_journal(inside["store/journal.log"], skipped);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].to, "ren/Alpha.prg") << "the journal names the paths the run composed";
  r = s.run({"-cc", "-u"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  inside = s.inside();
  EXPECT_EQ(inside["a.prg"], from_bytes(kAlpha));
  EXPECT_EQ(inside["b.prg"], from_bytes(kBeta));
  EXPECT_EQ(inside["store/have.dat"], from_bytes(have_file(kVersion, {})));
  EXPECT_EQ(s.around(), around);
}

// ren/ or dupes/ shipped as links to elsewhere received every identified image; a subdirectory
// that is a link out had its images moved into ren/ and dupes/ out there.
TEST(ConfinementOnPosix, RenDupesAndSubdirectoriesLeadingOutTakeNothing) {
  struct Case {
    const char* title;
    const char* link;  // the link in the collection, to ../outside/dir
    std::vector<std::string> args;
    bool held;  // Alpha is held already: its images go to dupes/
    std::string err;
  };
  const std::string dir = "Dir: <D>\n";
  const std::string sub = "Dir: <D>sub/\n";
  const std::vector<Case> cases = {
      {"ren",
       "ren",
       {"-cc", "-r"},
       false,
       dir + dir + dir + ".\n" + leads_out("ren", "<O>/dir", "nothing is moved into it") + "." +
           dir + dir + dir + dir + dir},
      {"dupes",
       "dupes",
       {"-cc", "-r"},
       true,
       dir + dir + dir + ".\n" + leads_out("dupes", "<O>/dir", "nothing is moved into it") + "." +
           dir + dir + dir + dir + dir},
      {"a subdirectory",
       "sub",
       {"-cc", "-r", "-s"},
       false,
       sub + dir + sub + dir + sub + ".\n" + leads_out("sub", "<O>/dir", "nothing in it is moved") +
           dir + sub + dir + sub + dir + sub + dir + sub + dir + sub + dir},
  };
  for (const Case& c : cases) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.title) + (dry ? " -n" : ""));
      Surroundings s;
      s.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha)}));
      if (c.held) s.write("C64have.dat", have_file(kVersion, {1}));
      if (std::string(c.link) == "sub") {
        s.write("../outside/dir/a.prg", kAlpha);  // seen by the scan as sub/a.prg
      } else {
        s.write("a.prg", kAlpha);
        s.write("b.prg", kAlpha);
      }
      s.link(c.link, "../outside/dir");
      const Snapshot around = s.around();
      const Snapshot inside = s.inside();
      std::vector<std::string> args = c.args;
      if (dry) args.push_back("-n");
      const ProcessResult r = s.run(args);
      std::string expected = disks(2) + c.err;
      for (const auto& [from, to] :
           {std::pair<std::string, std::string>{"<D>", s.coll().string() + "/"},
            std::pair<std::string, std::string>{"<O>", s.outside()}}) {
        for (size_t at; (at = expected.find(from)) != std::string::npos;) {
          expected.replace(at, from.size(), to);
        }
      }
      const bool two = std::string(c.link) != "sub";
      expected += identifying_end({.images = two ? 2u : 1u,
                                   .identified = two ? 2u : 1u,
                                   .held = c.held ? 1u : 0u,
                                   .records = 1},
                                  dry);
      EXPECT_EQ(r.err, expected);
      EXPECT_EQ(r.out, "") << "nothing is planned";
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(s.around(), around) << "something outside the collection changed";
      EXPECT_EQ(s.inside(), inside) << "nothing moved, nothing held, no journal line";
    }
  }
}

// The size and modification time of a file, as a journal line records them.
JournalEntry moved(const fs::path& file, const std::string& run, unsigned record, MoveKind kind,
                   const std::string& from, const std::string& to) {
  struct stat st {};
  EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
  JournalEntry entry;
  entry.run = run;
  entry.record = record;
  entry.kind = kind;
  entry.from = from;
  entry.to = to;
  entry.size = st.st_size;
  entry.modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return entry;
}

JournalEntry directory_line(const std::string& run, MoveKind kind, const std::string& path) {
  JournalEntry entry;
  entry.run = run;
  entry.kind = kind;
  entry.from = path;
  return entry;
}

// A shipped C64ren.log was obeyed outside the collection: -u followed lines whose paths were
// absolute, climbed out, or passed through a subdirectory linking out, moving files there and
// removing empty directories there; -u -n listed those moves as ordinary ones. Every such line
// is ignored now, and said so; the lines that stay inside are undone as ever.
TEST(ConfinementOnPosix, AShippedJournalIsObeyedOnlyInsideTheCollection) {
  Surroundings s;
  s.write("../outside/dir/ren/a.prg", kAlpha);
  s.write("../outside/dir/ren/b.prg", kBeta);
  s.write("../outside/victim.prg", kGamma);
  fs::create_directories(s.coll() / ".." / "outside" / "dir" / "dupes");
  s.link("out", "../outside/dir");
  s.link("ren", "../outside/dir/ren");
  s.write("inside/ren/c.prg", kGamma);  // a move that did happen inside
  const fs::path out = s.coll() / ".." / "outside";
  const std::string run = make_run_id(1798168593, 4242);
  std::string journal;
  for (const JournalEntry& e : {
           // Through a subdirectory that links out: an outside file would go back to an
           // outside name.
           moved(out / "dir/ren/a.prg", run, 1, MoveKind::REN, "out/a.prg", "out/ren/a.prg"),
           // Through ren/ linking out: an outside file would come into the collection.
           moved(out / "dir/ren/b.prg", run, 2, MoveKind::REN, "b.prg", "ren/b.prg"),
           // Absolute, and climbing out.
           moved(out / "victim.prg", run, 3, MoveKind::HERE, out.string() + "/v.prg",
                 out.string() + "/victim.prg"),
           moved(out / "victim.prg", run, 3, MoveKind::HERE, "../outside/v.prg",
                 "../outside/victim.prg"),
           // Inside: this one is undone.
           moved(s.coll() / "inside/ren/c.prg", run, 3, MoveKind::REN, "inside/c.prg",
                 "inside/ren/c.prg"),
       }) {
    journal += journal_line(e);
  }
  journal = journal_line(directory_line(run, MoveKind::MKDIR, "out/dupes")) +
            journal_line(directory_line(run, MoveKind::MKDIR, "../dupes")) + journal;
  s.write("C64ren.log", journal);
  const Snapshot around = s.around();
  const std::string ignored_lines =
      "Wrn: C64ren.log line 1 ignored: a path in it leads out of this collection\n"
      "Wrn: C64ren.log line 2 ignored: a path in it climbs out (..)\n"
      "Wrn: C64ren.log line 3 ignored: a path in it leads out of this collection\n"
      "Wrn: C64ren.log line 4 ignored: a path in it leads out of this collection\n"
      "Wrn: C64ren.log line 5 ignored: a path in it is absolute\n"
      "Wrn: C64ren.log line 6 ignored: a path in it climbs out (..)\n";
  const std::string banner = undo_banner();
  ProcessResult r = s.run({"-cc", "-u", "-n"});
  EXPECT_EQ(r.out, "inside/ren/c.prg\tinside/c.prg\n") << "the moves inside alone";
  EXPECT_EQ(r.err, banner + ignored_lines + "Undoing the run " + run + " (1 move)\n" + done_text());
  r = s.run({"-cc", "-u"});
  EXPECT_EQ(r.err, banner + ignored_lines + "Undoing the run " + run +
                       " (1 move)\nUndone: 1 of 1 move\n" + done_text());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(s.around(), around) << "something outside the collection changed";
  EXPECT_EQ(s.inside()["inside/c.prg"], from_bytes(kGamma));
}

// Replay marked a record held from any line whose new path began with its title and had the
// recorded size and time, wherever that path was: the record's only image then went to dupes/.
TEST(ConfinementOnPosix, ReplayHoldsARecordOnlyFromALineInsideTheCollection) {
  Surroundings s;
  s.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha)}));
  s.write("a.prg", kAlpha);
  s.write("../outside/dir/Alpha.prg", kAlpha);
  s.link("sub", "../outside/dir");
  // A line of the shape a run makes, whose new name is a link to the file out there.
  s.link("Alpha.prg", "../outside/dir/Alpha.prg");
  const fs::path out = s.coll() / ".." / "outside";
  const std::string run = make_run_id(1798168593, 4242);
  s.write(
      "C64ren.log",
      journal_line(
          moved(out / "dir/Alpha.prg", run, 1, MoveKind::HERE, "sub/x.prg", "sub/Alpha.prg")) +
          journal_line(moved(out / "dir/Alpha.prg", run, 1, MoveKind::HERE, out.string() + "/x.prg",
                             out.string() + "/Alpha.prg")) +
          journal_line(moved(out / "dir/Alpha.prg", run, 1, MoveKind::HERE, "x.prg", "Alpha.prg")));
  const Snapshot around = s.around();
  const ProcessResult r = s.run({"-cc", "-r", "a.prg"});
  EXPECT_EQ(r.err,
            "Wrn: C64ren.log line 1 ignored: a path in it leads out of this collection\n"
            "Wrn: C64ren.log line 2 ignored: a path in it is absolute\n" +
                disks(2) + ".\nUnloading Data\n" +
                summary_line({.images = 1, .identified = 1, .ren = 1, .held = 1, .records = 1}) +
                done_text());
  EXPECT_EQ(s.inside()["ren/Alpha.prg"], from_bytes(kAlpha)) << "the first copy, into ren/";
  EXPECT_EQ(s.around(), around);
}

// -u with a have file it could not read or write moved the files back, never rewrote the have
// file, said nothing and ended with 0: the records stayed held, and the next rename run sent the
// restored images to dupes/. It checks both first now, and moves nothing when it cannot.
TEST(UndoOnPosix, AHaveOrMissFileItCannotWriteStopsItBeforeAnyMove) {
  const std::string v19t = "C64 release 1.0 alt";  // with a miss file
  struct Case {
    const char* title;
    const char* name;  // made a FIFO, a directory or a link to a FIFO
    const char* kind;
    std::string message;
  };
  const Case cases[] = {
      {"the have file a FIFO", "C64have.dat", "fifo",
       "Err: cannot read C64have.dat (not a regular file); nothing is undone\n"},
      {"the have file a directory", "C64have.dat", "dir",
       "Err: cannot read C64have.dat (not a regular file); nothing is undone\n"},
      {"the have file a link to a FIFO", "C64have.dat", "link",
       "Err: cannot read C64have.dat (not a regular file); nothing is undone\n"},
      {"the miss file a FIFO", "C64miss.txt", "fifo",
       "Err: cannot write C64miss.txt (not a regular file); nothing is undone\n"},
  };
  for (const Case& c : cases) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.title) + (dry ? " -n" : ""));
      Surroundings s;
      s.write("C64.dat", datfile(v19t + ";;;;;0\n", {record_line("Alpha", kAlpha)}));
      s.write("a.prg", kAlpha);
      ASSERT_EQ(s.run({"-cc", "-r"}).exit_code, 0);
      const fs::path file = s.coll() / c.name;
      fs::remove(file);
      const std::string kind = c.kind;
      if (kind == "dir") {
        fs::create_directory(file);
      } else {
        const fs::path fifo = kind == "link" ? s.coll() / "pipe" : file;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        if (kind == "link") fs::create_symlink("pipe", file);
      }
      const Snapshot inside = s.inside();
      std::vector<std::string> args = {"-cc", "-u"};
      if (dry) args.push_back("-n");
      const ProcessResult r = s.run(args);
      EXPECT_EQ(r.err, undo_banner() + c.message + done_text());
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(s.inside(), inside) << "nothing moved";
    }
  }
}

// Mounts `path` on itself read-only for the life of the object; ok() tells whether it could.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(const fs::path& path) : path_(path) {
    if (mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error_ = errno;
      return;
    }
    mounted_ = true;
    if (mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      error_ = errno;
    }
  }
  ~ReadOnlyMount() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  [[nodiscard]] bool ok() const { return mounted_ && error_ == 0; }
  [[nodiscard]] std::string why() const { return std::strerror(error_); }

 private:
  fs::path path_;
  bool mounted_ = false;
  int error_ = 0;
};

#define QUINDLE_READ_ONLY(mount_object)                                               \
  if (!(mount_object).ok())                                                           \
  GTEST_SKIP() << "no read-only bind mount here (it needs root with CAP_SYS_ADMIN): " \
               << (mount_object).why()

// The dry run planned the moves with status 0 where ren/ could not be made (a read-only file
// system), or the journal was a directory or a FIFO; the run itself reported the error and
// ended with 1. Both decide alike now.
TEST(DryRunOnPosix, DecidesAsTheRunDoes) {
  struct Case {
    const char* title;
    void (*make)(Surroundings&);
    bool read_only_sub;
  };
  const Case cases[] = {
      {"ren/ cannot be made on a read-only file system", [](Surroundings&) {}, true},
      {"the journal a directory",
       [](Surroundings& s) { fs::create_directory(s.coll() / JOURNAL_NAME); }, false},
      {"the journal a FIFO",
       [](Surroundings& s) { ASSERT_EQ(mkfifo((s.coll() / JOURNAL_NAME).c_str(), 0600), 0); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Surroundings s;
    s.write("C64.dat",
            datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Beta", kBeta)}));
    s.write("sub/a.prg", kAlpha);
    s.write("b.prg", kBeta);
    c.make(s);
    std::optional<ReadOnlyMount> mounted;
    if (c.read_only_sub) {
      mounted.emplace(s.coll() / "sub");
      QUINDLE_READ_ONLY(*mounted);
    }
    const Snapshot inside = s.inside();
    const ProcessResult plan = s.run({"-cc", "-r", "-s", "-n"});
    EXPECT_EQ(s.inside(), inside) << "the dry run changed something";
    const ProcessResult done = s.run({"-cc", "-r", "-s"});
    EXPECT_EQ(plan.exit_code, 1);
    EXPECT_EQ(done.exit_code, 1);
    std::string planned = done.err;
    const size_t summary = planned.find("Summary: ");
    ASSERT_NE(summary, std::string::npos) << done.err;
    // The same messages, the summary in a dry run's words.
    const std::string tail = planned.substr(summary);
    EXPECT_EQ(plan.err.substr(0, summary), planned.substr(0, summary));
    EXPECT_NE(plan.err.find("would move"), std::string::npos) << plan.err;
    if (c.read_only_sub) {
      EXPECT_NE(done.err.find("\nErr: cannot create " + s.coll().string() +
                              "/sub/ren/ (Read-only file system)\n"),
                std::string::npos)
          << done.err;
      EXPECT_EQ(plan.out, "b.prg\tren/Beta.prg\n") << "the image it can move";
    } else {
      EXPECT_NE(done.err.find("Err: cannot write C64ren.log (not a regular file)"),
                std::string::npos)
          << done.err;
      EXPECT_EQ(plan.out, "");
    }
  }
}

// An undo checks that it can write the have file before it moves anything: on a read-only file
// system it says so and moves nothing.
TEST(UndoOnPosix, AReadOnlyCollectionIsNotUndoneHalfway) {
  Surroundings s;
  s.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha)}));
  s.write("a.prg", kAlpha);
  ASSERT_EQ(s.run({"-cc", "-r"}).exit_code, 0);
  ReadOnlyMount mounted(s.coll());
  QUINDLE_READ_ONLY(mounted);
  const Snapshot inside = s.inside();
  const ProcessResult r = s.run({"-cc", "-u"});
  EXPECT_EQ(r.err, undo_banner() + "Err: cannot write C64have.dat (" +
                       std::string(std::strerror(EROFS)) + "); nothing is undone\n" + done_text());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(s.inside(), inside);
}

// A journal of 200 MB in one line cost 29 bytes of memory per byte, and under a limit of the
// address space the run ended with an uncaught allocation failure. It is one ignored line now,
// read in pieces, whatever its size; and the next run's lines after it are whole.
TEST(JournalOnPosix, AJournalOfAnySizeIsReadInBoundedMemory) {
#if defined(QUINDLE_TEST_ASAN)
  GTEST_SKIP() << "a limit of the address space and AddressSanitizer's shadow memory exclude "
                  "each other";
#endif
  Surroundings s;
  s.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha)}));
  s.write("a.prg", kAlpha);
  s.write(JOURNAL_NAME, Bytes{});
  fs::resize_file(s.coll() / JOURNAL_NAME, 200u << 20);  // 200 MB of zero bytes, no line feed
  const auto limited = [&](const std::string& options) {
    return run_process("/bin/sh",
                       {"-c", "ulimit -v 1048576 && QUINDLE_THREADS=1 exec \"$0\" " + options,
                        quindle_executable().string()},
                       s.coll());
  };
  const std::string ignored = "Wrn: C64ren.log line 1 ignored: it is longer than 8 KiB\n";
  ProcessResult r = limited("-cc -r");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind(ignored + disks(2), 0), 0u) << r.err.substr(0, 400);
  EXPECT_EQ(s.read("ren/Alpha.prg"), from_bytes(kAlpha));
  EXPECT_GT(fs::file_size(s.coll() / JOURNAL_NAME), 200u << 20);
  r = limited("-cc -u");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(ignored), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Undone: 1 of 1 move\n"), std::string::npos) << r.err;
  EXPECT_EQ(s.read("a.prg"), from_bytes(kAlpha));
}

// A run whose mkdir failed still journaled it, and -u then took back that run ("0 of 0 moves")
// instead of the last one that moved something. The failure is journaled now, and such a run
// changed nothing that an undo would take back.
TEST(UndoOnPosix, TakesBackTheLastRunThatChangedTheCollection) {
  Surroundings s;
  s.write("C64.dat", datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Beta", kBeta)}));
  s.write("a.prg", kAlpha);
  s.write("sub/b.prg", kBeta);
  ASSERT_EQ(s.run({"-cc", "-r", "a.prg"}).exit_code, 0);
  size_t skipped = 0;
  const std::string first = parse_journal(s.read(JOURNAL_NAME), skipped).at(0).run;
  ReadOnlyMount mounted(s.coll() / "sub");
  QUINDLE_READ_ONLY(mounted);
  const ProcessResult failed = s.run({"-cc", "-r", "-s"});
  EXPECT_NE(failed.err.find("Err: cannot create " + s.coll().string() +
                            "/sub/ren/ (Read-only file system)"),
            std::string::npos)
      << failed.err;
  const std::vector<JournalEntry> lines = parse_journal(s.read(JOURNAL_NAME), skipped);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].kind, MoveKind::MKDIR);
  EXPECT_EQ(lines[3].kind, MoveKind::UNMADE) << "the failed mkdir is told apart";
  const ProcessResult undo = s.run({"-cc", "-u"});
  EXPECT_EQ(undo.err, undo_banner() + "Undoing the run " + first +
                          " (1 move)\nUndone: 1 of 1 move\n" + done_text());
  EXPECT_EQ(s.read("a.prg"), from_bytes(kAlpha));
}

// A fingerprint cache that could not be made on a read-only file system was reported with the
// error of the file that could then not be made in it: "No such file or directory".
TEST(CacheOnPosix, ACacheOnAReadOnlyFileSystemNamesTheRealReason) {
  Surroundings s;
  s.write("a.prg", kAlpha);
  TempDir cache;
  ReadOnlyMount mounted(cache.path());
  QUINDLE_READ_ONLY(mounted);
  // So that the image is kept, and the cache written.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const std::string where = (cache.path() / "quindle").string();
  struct CacheThere {
    explicit CacheThere(const std::string& where) {
      set_environment("QUINDLE_CACHE", where.c_str());
    }
    ~CacheThere() { set_environment("QUINDLE_CACHE", "off"); }
  } const cache_there(where);
  const ProcessResult r = s.run({"-cc", "-d"});
  EXPECT_NE(r.err.find("(cannot create " + where + ": " + std::strerror(EROFS) +
                       "); the next run reads every file again\n"),
            std::string::npos)
      << r.err;
}

// Copies the tree `from` to `to` as it is: files with their bytes and modification times (which
// the journal records), directories, links.
void mirror(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directory(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path target = to / it->path().lexically_relative(from);
    const fs::file_status status = fs::symlink_status(it->path());
    if (fs::is_symlink(status)) {
      fs::create_symlink(fs::read_symlink(it->path()), target);
    } else if (fs::is_directory(status)) {
      fs::create_directory(target);
    } else {
      fs::copy_file(it->path(), target);
      struct stat st {};
      ASSERT_EQ(stat(it->path().c_str(), &st), 0);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    }
  }
}

// The images of the collection, by content (named Alpha, Beta and Gamma where they are those):
// every one exactly once.
std::multiset<std::string> images_in(const Snapshot& inside) {
  std::multiset<std::string> images;
  for (const auto& [name, content] : inside) {
    // Every file but the collection's own (C64...) is an image; a retried name ends in a digit.
    if (fs::path(name).filename().string().rfind("C64", 0) == 0) continue;
    if (content == "<dir>" || content.rfind("-> ", 0) == 0) continue;
    images.insert(content == from_bytes(kAlpha)   ? "Alpha"
                  : content == from_bytes(kBeta)  ? "Beta"
                  : content == from_bytes(kGamma) ? "Gamma"
                                                  : std::to_string(content.size()) + " bytes");
  }
  return images;
}

std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find(at, begin);
    parts.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

std::string joined(const std::vector<std::string>& parts, char with) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : std::string(1, with)) + parts[i];
  return out;
}

// Every field of every kind of line changed, cut, duplicated, reordered, made absolute, climbing
// or led through a link out of the collection: whatever the journal says, undo and the next
// rename run leave everything outside the collection as it was, and every image exists exactly
// once with its bytes. The files outside are copies of the images with their sizes and times, so
// that a line's paths alone stand between them and a move.
TEST(ConfinementOnPosix, MutatedJournalsChangeNothingOutsideAndLoseNoImage) {
  Surroundings pristine;
  pristine.write("C64.dat",
                 datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Beta", kBeta),
                                    record_line("Gamma", kGamma)}));
  pristine.write("a.prg", kAlpha);
  pristine.write("b.prg", kAlpha);  // a copy: dupes/
  pristine.write("sub/c.prg", kBeta);
  pristine.write("g.prg", kGamma);
  pristine.write("ren/Gamma.prg", kBeta);  // taken: g.prg is renamed in place
  // A run, its undo and the run again: every kind of line there is.
  ASSERT_EQ(pristine.run({"-cc", "-r", "-s"}).exit_code, 0);
  ASSERT_EQ(pristine.run({"-cc", "-u"}).exit_code, 0);
  ASSERT_EQ(pristine.run({"-cc", "-r", "-s"}).exit_code, 0);
  std::vector<std::string> lines = split(pristine.read(JOURNAL_NAME), '\n');
  lines.pop_back();  // after the last line feed
  lines.push_back(split(lines.back(), '\t')[0] + "\t-\tunmade\tsub/dupes");
  // Each kind's first line has each of its fields changed.
  std::set<std::string> kinds;
  std::vector<bool> changes_fields(lines.size(), false);
  for (size_t l = 0; l < lines.size(); ++l) {
    changes_fields[l] = kinds.insert(split(lines[l], '\t').at(2)).second;
  }
  ASSERT_EQ(kinds,
            (std::set<std::string>{"mkdir", "ren", "dupes", "here", "undo", "undone", "unmade"}));
  // Outside, where a hostile line would lead: copies of every moved image, with its time.
  const fs::path outside = pristine.coll() / ".." / "outside" / "dir";
  for (const std::string& l : lines) {
    const std::vector<std::string> fields = split(l, '\t');
    if (fields.size() != 7) continue;
    const fs::path image =
        pristine.coll() / (fs::exists(pristine.coll() / fields[4]) ? fields[4] : fields[3]);
    for (const std::string& path : {fields[3], fields[4]}) {
      const fs::path copy = outside / path;
      fs::create_directories(copy.parent_path());
      fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
      struct stat st {};
      ASSERT_EQ(stat(image.c_str(), &st), 0);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    }
  }
  pristine.link("out", "../outside/dir");
  const fs::path kept = pristine.coll().parent_path() / "kept";
  mirror(pristine.coll(), kept);
  const Snapshot around = snapshot(pristine.coll().parent_path(), "coll");
  const std::multiset<std::string> images = images_in(pristine.inside());
  const std::string absolute = fs::canonical(outside).string() + "/";

  struct Mutated {
    std::string what;
    std::string text;
    bool replayed = true;  // a rename run may take something of it
  };
  std::vector<Mutated> journals;
  for (size_t l = 0; l < lines.size(); ++l) {
    const std::vector<std::string> fields = split(lines[l], '\t');
    const auto with_line = [&](const std::string& replacement) {
      std::vector<std::string> all = lines;
      all[l] = replacement;
      return joined(all, '\n') + "\n";
    };
    for (size_t f = 0; changes_fields[l] && f < fields.size(); ++f) {
      const std::string other = split(lines[(l + 1) % lines.size()], '\t').size() > f
                                    ? split(lines[(l + 1) % lines.size()], '\t')[f]
                                    : std::string("x");
      // A path is also made absolute, climbing, and led through the link out.
      const bool path = f >= 3 && (fields.size() == 7 ? f <= 4 : fields[2] != "undone");
      std::vector<std::string> values = {std::string(), other};
      if (path) {
        values.insert(values.end(),
                      {absolute + fields[f], "../outside/dir/" + fields[f], "out/" + fields[f]});
      }
      for (const std::string& value : values) {
        std::vector<std::string> changed = fields;
        changed[f] = value;
        // The rename run reads the journal only for the moves that hold records.
        const bool replayed = fields[2] == "ren" || fields[2] == "dupes" || fields[2] == "here";
        journals.push_back(
            {"line " + std::to_string(l + 1) + " field " + std::to_string(f + 1) + " -> " + value,
             with_line(joined(changed, '\t')), replayed});
      }
    }
    if (!changes_fields[l]) continue;  // each kind's first line stands for the others
    std::vector<std::string> all = lines;
    all.insert(all.begin() + static_cast<long>(l), lines[l]);
    journals.push_back({"line " + std::to_string(l + 1) + " twice", joined(all, '\n') + "\n"});
    all = lines;
    if (l + 1 < lines.size()) std::swap(all[l], all[l + 1]);
    journals.push_back({"lines " + std::to_string(l + 1) + " swapped", joined(all, '\n') + "\n"});
    all = lines;
    all[l] = lines[l].substr(0, lines[l].size() / 2);
    journals.push_back({"line " + std::to_string(l + 1) + " cut", joined(all, '\n') + "\n"});
    journals.push_back(
        {"line " + std::to_string(l + 1) + " cut at the end",
         joined(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(l)),
                '\n') +
             (l == 0 ? "" : "\n") + lines[l].substr(0, lines[l].size() / 2)});
  }
  journals.push_back({"every line in the reverse order", [&] {
                        std::vector<std::string> all(lines.rbegin(), lines.rend());
                        return joined(all, '\n') + "\n";
                      }()});

  // One thread: the runs are many and small.
  struct OneThread {
    OneThread() { set_environment("QUINDLE_THREADS", "1"); }
    ~OneThread() { set_environment("QUINDLE_THREADS", nullptr); }
  } const one_thread;
  for (const Mutated& journal : journals) {
    const std::string& what = journal.what;
    SCOPED_TRACE(what);
    mirror(kept, pristine.coll());
    pristine.write(JOURNAL_NAME, journal.text);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-cc", "-u"}, std::vector<std::string>{"-cc", "-r", "-s"}}) {
      if (args.size() == 3 && !journal.replayed) continue;
      const ProcessResult r = pristine.run(args);
      ASSERT_NE(r.exit_code, -1) << args.back() << " did not end normally\n" << r.err;
      ASSERT_EQ(snapshot(pristine.coll().parent_path(), "coll"), around)
          << "something outside the collection changed after " << args.back() << "\n"
          << r.err;
      ASSERT_EQ(images_in(pristine.inside()), images)
          << what << ": an image lost or doubled after " << args.back() << "\n"
          << r.err;
    }
  }
  // The journal as written takes the run back whole.
  mirror(kept, pristine.coll());
  const ProcessResult undo = pristine.run({"-cc", "-u"});
  EXPECT_NE(undo.err.find("Undone: 4 of 4 moves"), std::string::npos) << undo.err;
  const Snapshot after = pristine.inside();
  EXPECT_EQ(after.at("a.prg"), from_bytes(kAlpha));
  EXPECT_EQ(after.at("g.prg"), from_bytes(kGamma));
  EXPECT_EQ(after.at("sub/c.prg"), from_bytes(kBeta));
  fs::remove_all(kept);
}

}  // namespace
}  // namespace quindle::test
