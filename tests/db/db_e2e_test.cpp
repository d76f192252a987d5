// The identifying modes end to end: the built quindle in a temporary directory, its streams
// and the resulting tree compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

using Tree = std::map<std::string, Bytes>;

// A disk that no datfile knows unless a case gives it a record. The same bytes serve as an unknown
// image, as a file that occupies a name, and as the disk of a second record.
const Bytes kOther = make_prg(0x0801, pattern_bytes(200, 2));
// A raw tape image of 92 bytes: the 12-byte signature and 80 data bytes.
const Bytes kTap = [] {
  Bytes t = to_bytes("C64-TAPE-RAW");
  t.insert(t.end(), 80, 0x30);
  return t;
}();
const Bytes kProgram = make_prg(0xC000, pattern_bytes(77, 3));
// kProgram in a P00 container. Datfiles here list the CRC of kProgram, not of this file, because
// an image is identified by the program inside it.
const Bytes kP00 = make_p00("DEMO", kProgram);

// "<D>" in expected texts stands for the directory as quindle prints it, "<S>" for the
// separator it puts between names.
std::string expand(std::string text, const TempDir& dir) {
  const std::string prefix = dir_prefix(dir);
  // The search starts from the beginning after each replacement, which ends because the directory
  // prefix itself does not contain the mark.
  for (size_t at; (at = text.find("<D>")) != std::string::npos;) text.replace(at, 3, prefix);
  return separated(text);
}

// What an identifying run's summary counts.
struct Summary {
  // The defaults describe the plainest run: one image, identified against a datfile of one record,
  // which is held at the end. Cases name just the counts that differ.
  unsigned images = 1;
  unsigned identified = 1;
  unsigned ren = 0;
  unsigned dupes = 0;
  unsigned here = 0;
  unsigned unknown = 0;
  // Records marked in the have data when the run ends. It follows what the have file says, not
  // what was moved: in information mode it is 0 without a have file and 2 with one that lists two
  // records.
  unsigned held = 1;
  // Records that can be identified. The empty record after the last line feed does not count, nor
  // does one kept without CRCs, so this is lower than the number given to disks().
  unsigned records = 1;
};
// The end of an identifying run: the unload, the summary and "Done.".
std::string end(const Summary& s) {
  // The values are passed by position, so their order must stay that of identifying_end()'s
  // parameters.
  return identifying_end(
      {s.images, s.identified, s.ren, s.dupes, s.here, s.unknown, s.held, s.records});
}
const std::string kMoved = end({.ren = 1});  // one image, moved into ren/
const std::string kKept = end({});           // one image identified, not moved
const std::string kToDupes = end({.dupes = 1});
const std::string kInPlace = end({.here = 1});  // one image, renamed in its own directory
// Expected ahead of the disks() text, as the have file is judged before that line is printed.
const std::string kForeignHave =
    "Datfile version has changed, ignoring C64have.dat\nRe-scan all files to include them (the old "
    "file is kept as C64have.dat.old when replaced).\n";

// Standard error of a scan of the base directory: one "Dir:" line per pattern, with what the
// images of the PRG, P00 and TAP passes print after theirs.
std::string scan(const std::string& prg, const std::string& p00 = "", const std::string& tap = "") {
  // A scan makes eight passes over the directory. PRG is the third, P00 the fourth and TAP the
  // seventh, so a dot for a PRG image stands after the third "Dir:" line.
  const std::string dir = "Dir: <D>\n";
  return dir + dir + dir + prg + dir + p00 + dir + dir + dir + tap + dir;
}

// One information block. It begins with a line feed and ends without one, so blocks can be joined
// as they are. The crack texts come in already joined by '-', which stays even when both are
// empty.
std::string info(const std::string& path, const std::string& game, const std::string& crack,
                 const std::string& publisher, const std::string& date) {
  char text[512];
  // The widths pad short texts and do not cut long ones. The date comes as text, so callers write
  // the padding to five characters themselves: "1985 " but "65535", and nothing for date 0.
  std::snprintf(text, sizeof text,
                "\n____________\n%s\nGame: %-50s Crack: %s\nPublisher: %-20s Date: %s",
                path.c_str(), game.c_str(), crack.c_str(), publisher.c_str(), date.c_str());
  return text;
}

// A record with one CRC, that of the image. Publisher and first crack text stay empty because the
// new file name is built from the title and the second crack text.
DatLine line(const std::string& title, const std::string& crack_b, const Bytes& image,
             const std::string& date = "") {
  return DatLine{title, "", "", crack_b, date, {crc_of(image)}};
}

// A starting directory, a command line and everything the run may leave. The tree has to be
// complete, directories included, since a file too many fails the case just as a missing one does.
struct Case {
  const char* title;
  std::string dat;  // the datfile; also expected unchanged in the tree
  Tree files;       // besides C64.dat; directories end in '/'
  std::vector<std::string> args;
  std::string out;
  std::string err;
  Tree tree;       // besides C64.dat
  int status = 0;  // the exit status
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new directory for each case, so that no have file or journal of one case reaches the next.
    TempDir dir;
    dir.write("C64.dat", c.dat);
    for (const auto& [name, content] : c.files) {
      // The trailing '/' is the mark of a directory in a Tree; without it the name would be
      // written as a file.
      if (name.back() == '/') {
        dir.make_dir(name);
      } else {
        // Names such as games/x.prg come without an entry for games/, so writing has to create the
        // directories above the file.
        dir.write(name, content);
      }
    }
    const ProcessResult r = run_quindle(dir, c.args);
    // EXPECT throughout, so that one failing case shows its status, both streams and the tree
    // together.
    EXPECT_EQ(r.exit_code, c.status) << describe(dir, c.args, r);
    EXPECT_EQ(r.out, expand(c.out, dir)) << describe(dir, c.args, r);
    EXPECT_EQ(r.err, expand(c.err, dir)) << describe(dir, c.args, r);
    Tree expected = c.tree;
    // Added here for all cases: a run that rewrote or removed the datfile would fail the
    // comparison below.
    expected["C64.dat"] = to_bytes(c.dat);
    EXPECT_EQ(dir.tree(), expected) << describe(dir, c.args, r);
  }
}

// For datfiles that start with kVersion. A have file counts only for the version it names, so
// cases with another version text call have_file() themselves.
Bytes held(const std::vector<uint16_t>& numbers) {
  return have_file(kVersion, numbers);
}

// What a rename of Alpha, record 1, from `from` into ren/ as `name` leaves: ren/ with the image,
// the have file holding the record and the journal of the two steps.
Tree moved_into_ren(const std::string& from, const std::string& name) {
  // Journal entries carry the record number first, and 0 for a directory made on the way. The
  // mkdir entry comes before the move because ren/ did not exist yet.
  return {{"ren/", {}},
          {"ren/" + name, kAlpha},
          {"C64have.dat", held({1})},
          {JOURNAL_NAME, journal_of({{0, "mkdir", "ren", "", 0},
                                     {1, "ren", from, "ren<S>" + name, kAlpha.size()}})}};
}

TEST(RenameE2e, NewNamesAndPlaces) {
  // The second crack text goes into the new name in brackets, as Alpha (Beta).prg; the datfile
  // below leaves it empty and so gives Alpha.prg.
  const std::string alpha_beta = datfile(kVersion, {line("Alpha", "Beta", kAlpha)});
  const std::string alpha = datfile(kVersion, {line("Alpha", "", kAlpha)});
  // An image whose record is free goes to ren/, one whose record is held goes to dupes/. If
  // another disk has the name in ren/, the image is renamed where it is: to Alpha.prg, or to
  // Alpha.pr0 if that is taken too. A ren/ that cannot be entered is an error instead: the image
  // stays, its record is not held and the exit status is 1.
  const std::vector<Case> cases = {
      {"Alpha (Beta) into ren",
       alpha_beta,
       {{"x.prg", kAlpha}},
       {"-cc", "-r"},
       "",
       disks(2) + scan(".") + kMoved,
       moved_into_ren("x.prg", "Alpha (Beta).prg")},
      {"empty second crack text: Alpha.prg",
       alpha,
       {{"x.prg", kAlpha}},
       {"-cc", "-r"},
       "",
       disks(2) + scan(".") + kMoved,
       moved_into_ren("x.prg", "Alpha.prg")},
      {"a path with directories",
       alpha_beta,
       {{"games/x.prg", kAlpha}},
       {"-cc", "-r", "games/x.prg"},
       "",
       disks(2) + "." + kMoved,
       {{"games/", {}},
        {"games/ren/", {}},
        {"games/ren/Alpha (Beta).prg", kAlpha},
        {"C64have.dat", held({1})},
        {JOURNAL_NAME,
         journal_of({{0, "mkdir", "games/ren", "", 0},
                     {1, "ren", "games/x.prg", "games/ren<S>Alpha (Beta).prg", kAlpha.size()}})}}},
      {"a file named without directory goes to ./ren",
       alpha,
       {{"x.prg", kAlpha}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(2) + "." + kMoved,
       moved_into_ren("x.prg", "Alpha.prg")},
      {"scanned subdirectories get their own ren",
       alpha,
       {{"sub/x.prg", kAlpha}},
       {"-cc", "-r", "-s"},
       "",
       disks(2) +
           "Dir: <D>sub<S>\nDir: <D>\nDir: <D>sub<S>\nDir: <D>\nDir: <D>sub<S>\n.Dir: <D>\n"
           "Dir: <D>sub<S>\nDir: <D>\nDir: <D>sub<S>\nDir: <D>\nDir: <D>sub<S>\nDir: <D>\n"
           "Dir: <D>sub<S>\nDir: <D>\nDir: <D>sub<S>\nDir: <D>\n" +
           kMoved,
       {{"sub/", {}},
        {"sub/ren/", {}},
        {"sub/ren/Alpha.prg", kAlpha},
        {"C64have.dat", held({1})},
        {JOURNAL_NAME,
         journal_of({{0, "mkdir", "sub<S>ren", "", 0},
                     {1, "ren", "sub<S>x.prg", "sub<S>ren<S>Alpha.prg", kAlpha.size()}})}}},
      {"a second copy in the same run goes to dupes",
       alpha,
       {{"a.prg", kAlpha}, {"b.prg", kAlpha}},
       {"-cc", "-r"},
       "",
       disks(2) + scan("..") + end({.images = 2, .identified = 2, .ren = 1, .dupes = 1}),
       {{"ren/", {}},
        {"ren/Alpha.prg", kAlpha},
        {"dupes/", {}},
        {"dupes/Alpha.prg", kAlpha},
        {"C64have.dat", held({1})},
        {JOURNAL_NAME, journal_of({{0, "mkdir", "ren", "", 0},
                                   {1, "ren", "a.prg", "ren<S>Alpha.prg", kAlpha.size()},
                                   {0, "mkdir", "dupes", "", 0},
                                   {1, "dupes", "b.prg", "dupes<S>Alpha.prg", kAlpha.size()}})}}},
      {"dupes retries .pr0 to .pr9",
       alpha,
       {{"x.prg", kAlpha},
        {"C64have.dat", held({1})},
        {"dupes/Alpha.prg", kOther},
        {"dupes/Alpha.pr0", kOther}},
       {"-cc", "-r"},
       "",
       disks(2) + scan(".") + kToDupes,
       {{"dupes/", {}},
        {"dupes/Alpha.prg", kOther},
        {"dupes/Alpha.pr0", kOther},
        {"dupes/Alpha.pr1", kAlpha},
        {"C64have.dat", held({1})},
        {JOURNAL_NAME, journal_of({{1, "dupes", "x.prg", "dupes<S>Alpha.pr1", kAlpha.size()}})}}},
      {"dupes full up to .pr9: a counter before the extension",
       alpha,
       [] {
         // The have file already lists record 1, so x.prg counts as a further copy and heads for
         // dupes/ at once.
         Tree t{{"x.prg", kAlpha}, {"C64have.dat", held({1})}, {"dupes/Alpha.prg", kOther}};
         // Takes .pr0 to .pr9. With Alpha.prg as try 0, .pr9 is try 10, and the next free name is
         // therefore Alpha (11).prg.
         for (char d = '0'; d <= '9'; ++d) t[std::string("dupes/Alpha.pr") + d] = kOther;
         return t;
       }(),
       {"-cc", "-r"},
       "",
       disks(2) + scan(".") + kToDupes,
       [] {
         // The journal has no mkdir entry, as dupes/ was there before the run; the directory still
         // has to be listed in the tree.
         Tree t{{"dupes/Alpha (11).prg", kAlpha},
                {"C64have.dat", held({1})},
                {"dupes/", {}},
                {"dupes/Alpha.prg", kOther},
                {JOURNAL_NAME,
                 journal_of({{1, "dupes", "x.prg", "dupes<S>Alpha (11).prg", kAlpha.size()}})}};
         // The ten files must keep the bytes of kOther, which shows that looking for a free name
         // overwrote nothing.
         for (char d = '0'; d <= '9'; ++d) t[std::string("dupes/Alpha.pr") + d] = kOther;
         return t;
       }()},
      {"ren target exists: collision, renamed in place",
       alpha,
       {{"x.prg", kAlpha}, {"ren/Alpha.prg", kOther}},
       {"-cc", "-r"},
       "",
       disks(2) + scan(".Possible name collision: Alpha\n") + kInPlace,
       {{"ren/", {}},
        {"ren/Alpha.prg", kOther},
        {"Alpha.prg", kAlpha},
        {"C64have.dat", held({1})},
        {JOURNAL_NAME, journal_of({{1, "here", "x.prg", "Alpha.prg", kAlpha.size()}})}}},
      {"collision and the in-place name taken too: Alpha.pr0",
       alpha,
       {{"x.prg", kAlpha}, {"ren/Alpha.prg", kOther}, {"Alpha.prg", kOther}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(2) + ".Possible name collision: Alpha\n" + kInPlace,
       {{"ren/", {}},
        {"ren/Alpha.prg", kOther},
        {"Alpha.prg", kOther},
        {"Alpha.pr0", kAlpha},
        {"C64have.dat", held({1})},
        {JOURNAL_NAME, journal_of({{1, "here", "x.prg", "Alpha.pr0", kAlpha.size()}})}}},
      // No name collision: the image stays as it is, and its record is not held.
      {"a file named ren: the move fails, and says why",
       alpha,
       {{"x.prg", kAlpha}, {"ren", kOther}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(2) + ".\nErr: cannot move x.prg into ren<S> (Not a directory)\n" + end({.held = 0}),
       {{"ren", kOther}, {"x.prg", kAlpha}},
       1},
  };
  run_cases(cases);
}

TEST(RenameE2e, NamesFromTitles) {
  // A datfile whose single record has no second crack text, so the title alone decides the new
  // name.
  const auto one = [](const std::string& title) {
    return datfile(kVersion, {line(title, "", kAlpha)});
  };
  // The image's extension is added unless the title already ends in it, compared with case:
  // Alpha.prg stays as it is for x.prg but becomes Alpha.prg.PRG for X.PRG. A title that is
  // refused as a file name prints the collision text and leaves the image alone. Its record is
  // held all the same, the exit status is 0, and neither ren/ nor a journal appears.
  const std::vector<Case> cases = {
      {"title ending in the source extension gets none more",
       one("Alpha.prg"),
       {{"x.prg", kAlpha}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(2) + "." + kMoved,
       moved_into_ren("x.prg", "Alpha.prg")},
      {"extensions differing in case are appended",
       one("Alpha.prg"),
       {{"X.PRG", kAlpha}},
       {"-cc", "-r", "X.PRG"},
       "",
       disks(2) + "." + kMoved,
       moved_into_ren("X.PRG", "Alpha.prg.PRG")},
      {"tape image keeps .tap",
       one("Tape Game"),
       {{"t.tap", kAlpha}},
       {"-cc", "-r", "t.tap"},
       "",
       disks(2) + "." + kMoved,
       moved_into_ren("t.tap", "Tape Game.tap")},
      {"a full stop inside: Mr. X.prg",
       one("Mr. X"),
       {{"x.prg", kAlpha}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(2) + "." + kMoved,
       moved_into_ren("x.prg", "Mr. X.prg")},
      {"a title with '/' is refused, in place too",
       one("AC/DC"),
       {{"x.prg", kAlpha}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(2) + ".Possible name collision: AC/DC\n" + kKept,
       {{"x.prg", kAlpha}, {"C64have.dat", held({1})}}},
      {"a title with '\\' is refused, in place too",
       one("Back\\Slash"),
       {{"x.prg", kAlpha}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(2) + ".Possible name collision: Back\\Slash\n" + kKept,
       {{"x.prg", kAlpha}, {"C64have.dat", held({1})}}},
      // A name starting with '.' would hide the image from ls and every later scan.
      {"a title of '..' is refused, in place too",
       one(".."),
       {{"x.prg", kAlpha}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(2) + ".Possible name collision: ..\n" + kKept,
       {{"x.prg", kAlpha}, {"C64have.dat", held({1})}}},
      {"a title of '.' is refused",
       one("."),
       {{"x.prg", kAlpha}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(2) + ".Possible name collision: .\n" + kKept,
       {{"x.prg", kAlpha}, {"C64have.dat", held({1})}}},
      {"an empty title without crack text is refused",
       one(""),
       {{"x.prg", kAlpha}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(2) + ".Possible name collision: \n" + kKept,
       {{"x.prg", kAlpha}, {"C64have.dat", held({1})}}},
      {"a title starting with '.' is refused",
       one(".hidden"),
       {{"x.prg", kAlpha}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(2) + ".Possible name collision: .hidden\n" + kKept,
       {{"x.prg", kAlpha}, {"C64have.dat", held({1})}}},
  };
  run_cases(cases);
}

// A run killed after a move and before the have file said so leaves the record's first copy in
// ren/ and the record free: the next run knows that copy by its fingerprint.
TEST(RenameE2e, TheFirstCopyAlreadyInRen) {
  const std::string alpha = datfile(kVersion, {line("Alpha", "", kAlpha)});
  // Here kOther belongs to record 2, so a file with these bytes under the name ren/Alpha.prg is a
  // known disk, yet not the disk of record 1.
  const std::string two = datfile(kVersion, {line("Alpha", "", kAlpha), line("Beta", "", kOther)});
  // What the existing file contains decides, not that the name is taken. With the fingerprint of
  // record 1 it counts as the first copy, and the image goes to dupes/. Any other content, an
  // empty file included, is a collision, and the image is renamed in place. In the second row only
  // record 1 becomes held: the disk of record 2 found in ren/ is not entered for it.
  const std::vector<Case> cases = {
      {"the ren target is this very disk: the record is held, the image goes to dupes",
       alpha,
       {{"x.prg", kAlpha}, {"ren/Alpha.prg", kAlpha}},
       {"-cc", "-r"},
       "",
       disks(2) + scan(".") + kToDupes,
       {{"ren/", {}},
        {"ren/Alpha.prg", kAlpha},
        {"dupes/", {}},
        {"dupes/Alpha.prg", kAlpha},
        {"C64have.dat", held({1})},
        {JOURNAL_NAME, journal_of({{0, "mkdir", "dupes", "", 0},
                                   {1, "dupes", "x.prg", "dupes<S>Alpha.prg", kAlpha.size()}})}}},
      {"the ren target is another record's disk: a name collision",
       two,
       {{"x.prg", kAlpha}, {"ren/Alpha.prg", kOther}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(3) + ".Possible name collision: Alpha\n" + end({.here = 1, .records = 2}),
       {{"ren/", {}},
        {"ren/Alpha.prg", kOther},
        {"Alpha.prg", kAlpha},
        {"C64have.dat", held({1})},
        {JOURNAL_NAME, journal_of({{1, "here", "x.prg", "Alpha.prg", kAlpha.size()}})}}},
      {"an empty ren target is a name collision",
       alpha,
       {{"x.prg", kAlpha}, {"ren/Alpha.prg", {}}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(2) + ".Possible name collision: Alpha\n" + kInPlace,
       {{"ren/", {}},
        {"ren/Alpha.prg", {}},
        {"Alpha.prg", kAlpha},
        {"C64have.dat", held({1})},
        {JOURNAL_NAME, journal_of({{1, "here", "x.prg", "Alpha.prg", kAlpha.size()}})}}},
  };
  run_cases(cases);
}

TEST(RenameE2e, DupesAndRenThatCannotTakeTheImage) {
  const std::string alpha = datfile(kVersion, {line("Alpha", "", kAlpha)});
  // Two records, so that in the case of the blocked ren/ both images are identified and both would
  // have to move there.
  const std::string two = datfile(kVersion, {line("Alpha", "", kAlpha), line("Beta", "", kOther)});
  // The two failures are treated differently. A blocked dupes/ gives a warning for each image and
  // leaves the exit status at 0, since the record is held already. A blocked ren/ is reported at
  // the first image and ends the run with 1; the second image prints just its dot, and no have
  // file is written.
  const std::vector<Case> cases = {
      {"dupes is a file: each image left says so",
       alpha,
       {{"a.prg", kAlpha}, {"b.prg", kAlpha}, {"dupes", kOther}, {"C64have.dat", held({1})}},
       {"-cc", "-r"},
       "",
       disks(2) +
           scan(".\nWrn: <D>a.prg left in place: no free name in dupes<S>\n"
                ".\nWrn: <D>b.prg left in place: no free name in dupes<S>\n") +
           end({.images = 2, .identified = 2}),
       {{"a.prg", kAlpha}, {"b.prg", kAlpha}, {"dupes", kOther}, {"C64have.dat", held({1})}}},
      {"ren is a file: said once for the directory, every image stays, nothing is held",
       two,
       {{"a.prg", kAlpha}, {"b.prg", kOther}, {"ren", kOther}},
       {"-cc", "-r"},
       "",
       disks(3) + scan(".\nErr: cannot move <D>a.prg into ren<S> (Not a directory)\n.") +
           end({.images = 2, .identified = 2, .held = 0, .records = 2}),
       {{"a.prg", kAlpha}, {"b.prg", kOther}, {"ren", kOther}},
       1},
  };
  run_cases(cases);
}

// Sends thirteen copies of a held record to an empty place, so that the run itself uses up the
// plain name, the ten digits and the first two counters.
TEST(RenameE2e, FurtherCopiesCountPastTheDigits) {
  // Record 1 is held from the start, so even the first copy goes to dupes/ and no ren/ is made.
  Tree files{{"C64have.dat", held({1})}};
  Tree tree{{"C64have.dat", held({1})}, {"dupes/", {}}, {"dupes/Alpha.prg", kAlpha}};
  for (char d = '0'; d <= '9'; ++d) tree[std::string("dupes/Alpha.pr") + d] = kAlpha;
  for (const char* name : {"dupes/Alpha (11).prg", "dupes/Alpha (12).prg"}) tree[name] = kAlpha;
  std::string dots;
  // Just one mkdir entry: the first copy creates dupes/ and the other twelve find it there.
  std::vector<JournalMove> moves = {{0, "mkdir", "dupes", "", 0}};
  // The target names in the order in which they are handed out; copy i gets entry i - 1.
  const std::vector<std::string> targets = {
      "Alpha.prg", "Alpha.pr0",      "Alpha.pr1",     "Alpha.pr2", "Alpha.pr3",
      "Alpha.pr4", "Alpha.pr5",      "Alpha.pr6",     "Alpha.pr7", "Alpha.pr8",
      "Alpha.pr9", "Alpha (11).prg", "Alpha (12).prg"};
  for (int i = 1; i <= 13; ++i) {
    // Counting from 101 keeps the names at equal length, copy101 to copy113, so that their order
    // by name is also their order by number. With copy9 and copy10 the two would differ, and the
    // journal would not match.
    const std::string name = "copy" + std::to_string(100 + i) + ".prg";
    files[name] = kAlpha;
    moves.push_back(
        {1, "dupes", name, "dupes<S>" + targets[static_cast<size_t>(i - 1)], kAlpha.size()});
    // One dot for each image, all of them in the PRG pass.
    dots += '.';
  }
  // Set after the loop, when the list of moves is complete.
  tree[JOURNAL_NAME] = journal_of(moves);
  run_cases({{"thirteen further copies",
              datfile(kVersion, {line("Alpha", "", kAlpha)}),
              files,
              {"-cc", "-r"},
              "",
              disks(2) + scan(dots) + end({.images = 13, .identified = 13, .dupes = 13}),
              tree}});
}

TEST(RenameE2e, SecondRunSendsTheCopyToDupes) {
  TempDir dir;
  dir.write("C64.dat", datfile(kVersion, {line("Alpha", "", kAlpha)}));
  dir.write("x.prg", kAlpha);
  const std::vector<std::string> args = {"-cc", "-r"};
  ProcessResult r = run_quindle(dir, args);
  // The second run builds on this state, so the test stops here if the first one did not leave the
  // image in ren/ and the record in the have file.
  ASSERT_EQ(dir.read("ren/Alpha.prg"), kAlpha) << describe(dir, args, r);
  ASSERT_EQ(dir.read("C64have.dat"), held({1})) << describe(dir, args, r);
  // Written after the first run, which makes it a copy that meets a have file from disk and not a
  // mark set earlier in the same run.
  dir.write("copy.prg", kAlpha);
  r = run_quindle(dir, args);
  EXPECT_EQ(r.err, expand(disks(2) + scan(".") + kToDupes, dir));
  // The journal holds the steps of both runs in order: the second run adds to the file and does
  // not start it again.
  EXPECT_EQ(dir.tree(),
            (Tree{{"C64.dat", to_bytes(datfile(kVersion, {line("Alpha", "", kAlpha)}))},
                  {"C64have.dat", held({1})},
                  {"ren/", {}},
                  {"ren/Alpha.prg", kAlpha},
                  {"dupes/", {}},
                  {"dupes/Alpha.prg", kAlpha},
                  {JOURNAL_NAME,
                   journal_of({{0, "mkdir", "ren", "", 0},
                               {1, "ren", "x.prg", "ren<S>Alpha.prg", kAlpha.size()},
                               {0, "mkdir", "dupes", "", 0},
                               {1, "dupes", "copy.prg", "dupes<S>Alpha.prg", kAlpha.size()}})}}))
      << describe(dir, args, r);
}

TEST(InfoE2e, Blocks) {
  // The Tape record fills its fields to the limits of 30, 10 and 20 characters and has the largest
  // 16-bit date, so it must load without a message and print uncut. Demo has the CRC of the bare
  // program although the image is a P00 file.
  const std::string dat =
      datfile(kVersion, {DatLine{"Alpha", "Ocean", "ABC", "Beta", "1985", {crc_of(kAlpha)}},
                         DatLine{"Demo", "Quindle", "", "", "", {crc_of(kProgram)}},
                         DatLine{"Tape",
                                 std::string(30, 'P'),
                                 std::string(10, 'a'),
                                 std::string(20, 'b'),
                                 "65535",
                                 {crc_of(kTap)}}});
  const std::string alpha_info = info("<D>x.prg", "Alpha", "ABC-Beta", "Ocean", "1985 ");
  // Shows which mode wins when several are given: -i over -r, and -d over -r. Information mode
  // moves nothing and writes no have file or journal, and an existing have file keeps its bytes.
  // Blocks come in the order of the passes, PRG, P00, TAP, and an unknown image adds its dot to
  // stderr but nothing to stdout.
  const std::vector<Case> cases = {
      {"one block per identified image; unknown images print nothing",
       dat,
       {{"x.prg", kAlpha}, {"other.prg", kOther}, {"demo.p00", kP00}, {"t.tap", kTap}},
       {"-cc", "-i"},
       info("<D>x.prg", "Alpha", "ABC-Beta", "Ocean", "1985 ") +
           info("<D>demo.p00", "Demo", "-", "Quindle", "") +
           info("<D>t.tap", "Tape", std::string(10, 'a') + "-" + std::string(20, 'b'),
                std::string(30, 'P'), "65535"),
       disks(4) + scan("..", ".", ".") +
           end({.images = 4, .identified = 3, .unknown = 1, .held = 0, .records = 3}),
       {{"x.prg", kAlpha}, {"other.prg", kOther}, {"demo.p00", kP00}, {"t.tap", kTap}}},
      {"date 0: the block ends after 'Date: '",
       dat,
       {{"demo.p00", kP00}},
       {"-cc", "-i", "demo.p00"},
       info("demo.p00", "Demo", "-", "Quindle", ""),
       disks(4) + "." + end({.held = 0, .records = 3}),
       {{"demo.p00", kP00}}},
      {"information and rename together: no move, no have file",
       dat,
       {{"x.prg", kAlpha}},
       {"-cc", "-r", "-i"},
       alpha_info,
       disks(4) + scan(".") + end({.held = 0, .records = 3}),
       {{"x.prg", kAlpha}}},
      {"the have file is kept as it was in information mode",
       dat,
       {{"x.prg", kAlpha}, {"C64have.dat", held({2, 3})}},
       {"-cc", "-i", "x.prg"},
       info("x.prg", "Alpha", "ABC-Beta", "Ocean", "1985 "),
       disks(4) + "." + end({.held = 2, .records = 3}),
       {{"x.prg", kAlpha}, {"C64have.dat", held({2, 3})}}},
      {"dump with -r: dump lines only",
       dat,
       {{"x.prg", kAlpha}},
       {"-cc", "-d", "-r"},
       "x.prg;;;;;001;" + crc_text(crc_of(kAlpha)) + "\n",
       disks(4) + scan(".") + "\nUnloading Data\nSummary: 1 images dumped\n\n\nDone.\n",
       {{"x.prg", kAlpha}}},
  };
  run_cases(cases);
}

TEST(DatabaseE2e, LoadingMessages) {
  const std::string alpha = datfile(kVersion, {line("Alpha", "", kAlpha)});
  // Fills the 19 characters that the version text can take, so a record's title may follow
  // directly, without a line feed between.
  const std::string v19t = "C64 release 1.0 alt";  // 19 characters, ending in 't'
  // run_cases() writes a C64.dat for each case, so the first row runs on an empty one, which fails
  // to load and gives exit status 1. A have file of another version moves to C64have.dat.old when
  // a new one is written, replacing an older .old file; if nothing is held, neither is touched. In
  // the row with v19t, One is record 1 and Alpha record 2, so the have file gets 2 and the miss
  // file lists One and Three.
  const std::vector<Case> cases = {
      {"no datfile", "", {}, {"-cc", "-r"}, "", "Error getting ingredients.\n\n\nDone.\n", {}, 1},
      {"a have file of another version is ignored, then kept as .old and replaced",
       alpha,
       {{"x.prg", kAlpha},
        {"C64have.dat", have_file("C64 9.99\n", {1})},
        {"C64have.dat.old", have_file("C64 9.98\n", {1})}},
       {"-cc", "-r", "x.prg"},
       "",
       kForeignHave + disks(2) + "." + kMoved,
       {{"ren/", {}},
        {"ren/Alpha.prg", kAlpha},
        {"C64have.dat", held({1})},
        {"C64have.dat.old", have_file("C64 9.99\n", {1})},
        {JOURNAL_NAME, journal_of({{0, "mkdir", "ren", "", 0},
                                   {1, "ren", "x.prg", "ren<S>Alpha.prg", kAlpha.size()}})}}},
      {"a have file of another version stays as it is when nothing is held",
       alpha,
       {{"x.prg", kOther}, {"C64have.dat", have_file("C64 9.99\n", {1})}},
       {"-cc", "-r", "x.prg"},
       "",
       kForeignHave + disks(2) + "." + end({.identified = 0, .unknown = 1, .held = 0}),
       {{"x.prg", kOther}, {"C64have.dat", have_file("C64 9.99\n", {1})}}},
      {"a version text ending in t writes the miss file",
       v19t + "One;;;;;001;" + crc_text(crc_of(kOther)) + "\n" +
           dat_line(line("Alpha", "", kAlpha)) + dat_line(line("Three", "", kTap)),
       {{"x.prg", kAlpha}},
       {"-cc", "-r", "x.prg"},
       "",
       disks(4) + "." + end({.ren = 1, .records = 3}),
       {{"ren/", {}},
        {"ren/Alpha.prg", kAlpha},
        {"C64have.dat", have_file(v19t, {2})},
        {"C64miss.txt", text_file("One\nThree\n")},
        {JOURNAL_NAME, journal_of({{0, "mkdir", "ren", "", 0},
                                   {2, "ren", "x.prg", "ren<S>Alpha.prg", kAlpha.size()}})}}},
      {"an over-long title is reported on stdout",
       datfile(kVersion, {line(std::string(101, 'T'), "", kAlpha)}),
       {{"x.prg", kAlpha}},
       {"-cc", "-i", "x.prg"},
       "Err: LoadDat() record exceeds boundaries:\n100\t" + std::string(101, 'T') + "\n" +
           info("x.prg", std::string(101, 'T'), "-", "", ""),
       disks(2) + "." + end({.held = 0}),
       {{"x.prg", kAlpha}}},
      {"in a dump with -r the loader's reports go to stderr: stdout holds dump lines alone",
       datfile(kVersion, {line(std::string(101, 'T'), "", kAlpha)}),
       {{"x.prg", kAlpha}},
       {"-cc", "-d", "-r", "x.prg"},
       "x.prg;;;;;001;" + crc_text(crc_of(kAlpha)) + "\n",
       "Err: LoadDat() record exceeds boundaries:\n100\t" + std::string(101, 'T') + "\n" +
           disks(2) + ".\nUnloading Data\nSummary: 1 images dumped\n\n\nDone.\n",
       {{"x.prg", kAlpha}}},
      {"a count that is no count is reported, and the records after it still match",
       kVersion + "Broken;;;;;-5;00000001\n" + dat_line(line("Alpha", "", kAlpha)),
       {{"x.prg", kAlpha}},
       {"-cc", "-i", "x.prg"},
       "Err: LoadDat() record 1 (line 2) has a CRC count of -5; it is kept without CRCs and the "
       "rest of its line is skipped\n" +
           info("x.prg", "Alpha", "-", "", ""),
       // The record kept without CRCs can never be identified: it is no record to hold.
       disks(3) + "." + end({.held = 0, .records = 1}),
       {{"x.prg", kAlpha}}},
  };
  run_cases(cases);
}

// A datfile of `lines` record lines "Game <n>", each ending in a line feed; the lines named in
// `crcs` hold that one CRC, the others CRCs no image here has.
std::string many_records(unsigned lines, const std::map<unsigned, uint32_t>& crcs) {
  std::string text = kVersion;
  for (unsigned n = 1; n <= lines; ++n) {
    // Looked up with find() because the map is const, where operator[] is not available.
    const auto found = crcs.find(n);
    const uint32_t crc = found != crcs.end() ? found->second : 0xA0000000u + n;
    text += "Game " + std::to_string(n) + ";;;;;001;" + crc_text(crc) + "\n";
  }
  return text;
}

// Records are numbered up to 65535, the have file's 16 bits; one record line more is reported,
// and the run then works with the records before it and exits with 1.
TEST(DatabaseE2e, DatfilesPast6000Records) {
  // disks() gets one more than the number of lines while the empty last record fits: 20001 for
  // 20000 and 65536 for 65535. With 65536 lines the figure is 65536 again, but now slot 65536
  // holds a real line that takes no part, so kTap stays unknown and the summary counts 65535
  // records. The exit status is 1 in a dump as well, though a dump identifies nothing.
  const std::vector<Case> cases = {
      {"20000 records: images of records past 6000 are renamed and held",
       many_records(20000, {{6001, crc_of(kAlpha)}, {19999, crc_of(kOther)}}),
       {{"a.prg", kAlpha}, {"b.prg", kOther}},
       {"-cc", "-r"},
       "",
       disks(20001) + scan("..") +
           end({.images = 2, .identified = 2, .ren = 2, .held = 2, .records = 20000}),
       {{"ren/", {}},
        {"ren/Game 6001.prg", kAlpha},
        {"ren/Game 19999.prg", kOther},
        {"C64have.dat", held({6001, 19999})},
        {JOURNAL_NAME,
         journal_of({{0, "mkdir", "ren", "", 0},
                     {6001, "ren", "a.prg", "ren<S>Game 6001.prg", kAlpha.size()},
                     {19999, "ren", "b.prg", "ren<S>Game 19999.prg", kOther.size()}})}}},
      {"20000 records: the have file's numbers past 6000 send a second copy to dupes",
       many_records(20000, {{6001, crc_of(kAlpha)}}),
       {{"copy.prg", kAlpha}, {"C64have.dat", held({6001})}},
       {"-cc", "-r"},
       "",
       disks(20001) + scan(".") + end({.dupes = 1, .records = 20000}),
       {{"dupes/", {}},
        {"dupes/Game 6001.prg", kAlpha},
        {"C64have.dat", held({6001})},
        {JOURNAL_NAME,
         journal_of({{0, "mkdir", "dupes", "", 0},
                     {6001, "dupes", "copy.prg", "dupes<S>Game 6001.prg", kAlpha.size()}})}}},
      {"65535 records: the last one identifies",
       many_records(65535, {{65535, crc_of(kProgram)}}),
       {{"demo.p00", kP00}},
       {"-cc", "-i"},
       info("<D>demo.p00", "Game 65535", "-", "", ""),
       disks(65536) + scan("", ".") + end({.held = 0, .records = 65535}),
       {{"demo.p00", kP00}}},
      {"65536 records: the last is left out, said on stderr, and the run exits with 1",
       many_records(65536, {{65535, crc_of(kProgram)}, {65536, crc_of(kTap)}}),
       {{"demo.p00", kP00}, {"t.tap", kTap}},
       {"-cc", "-i"},
       info("<D>demo.p00", "Game 65535", "-", "", ""),
       "Too many ingredients: 65536.\n" + disks(65536) + scan("", ".", ".") +
           end({.images = 2, .identified = 1, .unknown = 1, .held = 0, .records = 65535}),
       {{"demo.p00", kP00}, {"t.tap", kTap}},
       1},
      {"65536 records in a dump with -i: standard output holds the dump lines alone",
       many_records(65536, {}),
       {{"x.prg", kAlpha}},
       {"-cc", "-d", "-i", "x.prg"},
       "x.prg;;;;;001;" + crc_text(crc_of(kAlpha)) + "\n",
       "Too many ingredients: 65536.\n" + disks(65536) +
           ".\nUnloading Data\nSummary: 1 images dumped\n\n\nDone.\n",
       {{"x.prg", kAlpha}},
       1},
  };
  run_cases(cases);
}

// Takes the path of a new collection: dump the images, fill in the texts, identify against the
// result, then rename. The steps share one directory, and each run depends on what the one before
// it left.
TEST(DatabaseE2e, DumpFillInIdentifyRename) {
  TempDir dir;
  dir.write("hello.prg", kAlpha);
  dir.write("demo.p00", kP00);
  dir.write("tape.tap", kTap);
  ProcessResult r = run_quindle(dir, {"-cc", "-d"});
  std::string lines;
  // Stops the test if the output does not start with a version line, as both the version and the
  // record lines below are cut from it.
  ASSERT_TRUE(split_version_line(r.out, lines)) << r.out;
  // Nine characters, line feed included, as in "C64 1.23" and its line end, so the record lines
  // can be appended to it directly.
  const std::string version = r.out.substr(0, 9);
  // Fill in the skeleton as a collector would: the name field becomes the record's texts.
  const std::map<std::string, std::string> filled = {
      {"hello.prg", "Hello World;Ocean;Ikari;Cult;1986"},
      {"demo.p00", "Quindle Demo;Quindle;;;"},
      {"tape.tap", "Tape Loader;Mastertronic;FCG;Triad;1987"},
  };
  std::string dat = version;
  // Goes through the dump line by line and relies on each line ending in a line feed. Inside the
  // loop `end` is the position of that line feed and hides the function end().
  for (size_t start = 0; start < lines.size();) {
    const size_t end = lines.find('\n', start);
    const std::string l = lines.substr(start, end - start);
    const size_t name_end = l.find(';');
    // A dump line is the file name, four empty fields and then the CRC count, which makes five ';'
    // in a row after the name. The splice below counts on them.
    ASSERT_EQ(l.compare(name_end, 5, ";;;;;"), 0) << l;
    // The filled-in text brings four ';' of its own, so four of the five are skipped and the last
    // one stays in front of the count: hello.prg;;;;;001 becomes Hello
    // World;Ocean;Ikari;Cult;1986;001. A name that is not in the map makes at() throw and fails
    // the test.
    dat += filled.at(l.substr(0, name_end)) + l.substr(name_end + 4) + "\n";
    start = end + 1;
  }
  // Written after the dump, which therefore ran without any datfile in the directory.
  dir.write("C64.dat", dat);

  r = run_quindle(dir, {"-cc", "-i"});
  EXPECT_EQ(r.out,
            expand(info("<D>hello.prg", "Hello World", "Ikari-Cult", "Ocean", "1986 ") +
                       info("<D>demo.p00", "Quindle Demo", "-", "Quindle", "") +
                       info("<D>tape.tap", "Tape Loader", "FCG-Triad", "Mastertronic", "1987 "),
                   dir));
  // Three records and the empty one after the last line feed give disks(4), while the summary
  // counts 3. Nothing is held, since information mode marks no record.
  EXPECT_EQ(r.err, expand(disks(4) + scan(".", ".", ".") +
                              end({.images = 3, .identified = 3, .held = 0, .records = 3}),
                          dir));

  // The images are still under their old names, because the run with -i moved none of them.
  r = run_quindle(dir, {"-cc", "-r"});
  EXPECT_EQ(r.out, "");
  // Record numbers follow the dump's order: PRG, P00, TAP.
  EXPECT_EQ(
      dir.tree(),
      (Tree{{"C64.dat", to_bytes(dat)},
            {"C64have.dat", have_file(version, {1, 2, 3})},
            {"ren/", {}},
            {"ren/Hello World (Cult).prg", kAlpha},
            {"ren/Quindle Demo.p00", kP00},
            {"ren/Tape Loader (Triad).tap", kTap},
            {JOURNAL_NAME,
             journal_of({{0, "mkdir", "ren", "", 0},
                         {1, "ren", "hello.prg", "ren<S>Hello World (Cult).prg", kAlpha.size()},
                         {2, "ren", "demo.p00", "ren<S>Quindle Demo.p00", kP00.size()},
                         {3, "ren", "tape.tap", "ren<S>Tape Loader (Triad).tap", kTap.size()}})}}))
      << describe(dir, {"-cc", "-r"}, r);
}

// The sample collection the README's first command shows: every sample image of these three
// is identified against examples/C64.dat.
TEST(DatabaseE2e, SampleCollectionIsIdentified) {
  TempDir dir;
  // Works on a copy, so a run cannot write into the examples directory of the source tree.
  for (const auto& entry : std::filesystem::directory_iterator(QUINDLE_EXAMPLES_DIR)) {
    std::filesystem::copy(entry.path(), dir.path() / entry.path().filename(),
                          std::filesystem::copy_options::recursive);
  }
  const ProcessResult r = run_quindle(dir, {"-cc", "-i"});
  // One block for each kind of image in the samples, among them a disk, a tape archive, a
  // cartridge and a ZIP file. Where the first crack text is empty the joined text starts with '-',
  // as in "-Tape Crew".
  for (const std::string& block :
       {info("<D>hello.prg", "Hello World", "Demo-Crew", "Quindle", "1986 "),
        info("<D>demo.p00", "Quindle Demo", "-", "Quindle", ""),
        info("<D>tape.tap", "Tape Loader", "FCG-Triad", "Mastertronic", "1987 "),
        info("<D>frogs.d64", "Frog Crossing", "1541-Disk Crew", "Quindle Soft", "1984 "),
        info("<D>loader.t64", "Loader Tape", "-Tape Crew", "Quindle Soft", "1985 "),
        info("<D>rom.crt", "Quindle ROM", "-", "Quindle Cart", "1983 "),
        info("<D>archive.zip", "Ball Game", "ZIP-Archive Crew", "Quindle Soft", "1990 ")}) {
    // Looks for each block anywhere in the output, so neither the order of the blocks nor further
    // samples in the directory affect the test.
    EXPECT_NE(r.out.find(expand(block, dir)), std::string::npos) << expand(block, dir) << "\n"
                                                                 << describe(dir, {"-cc", "-i"}, r);
  }
}

}  // namespace
}  // namespace quindle::test
