// The dry run, the rename journal and the undo, end to end: the built quindle in a temporary
// directory, its streams and the resulting tree compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "db/journal.h"
#include "support/collection_builder.h"
#include "support/dat_builders.h"
#include "support/e2e.h"
#include "support/journal_text.h"
#include "support/program_builders.h"

namespace quindle::test {
namespace {

using Tree = std::map<std::string, Bytes>;

const std::string kUndoBanner = undo_banner();

// The "<from>\t<to>" lines of the journal's moves, as the dry run prints its plan.
std::string journal_moves(const TempDir& dir) {
  if (!std::filesystem::exists(dir.path() / JOURNAL_NAME)) return "";
  size_t skipped = 0;
  std::string moves;
  for (const JournalEntry& e : parse_journal(from_bytes(dir.read(JOURNAL_NAME)), skipped)) {
    if (is_rename_move(e)) {
      moves += escape_journal_name(e.from) + '\t' + escape_journal_name(e.to) + '\n';
    }
  }
  EXPECT_EQ(skipped, 0u);
  return moves;
}

// The tree without the files that describe the collection rather than hold it.
Tree images(Tree tree) {
  for (const char* name : {"C64have.dat", "C64miss.txt", "C64ren.log"}) tree.erase(name);
  return tree;
}

// Whether `merged` is `a` and `b` interleaved, each in its order: the standard error of a dry
// run holds the real run's standard error and, among it, the reports the real run prints on
// standard output.
bool interleaves(const std::string& merged, const std::string& a, const std::string& b) {
  if (merged.size() != a.size() + b.size()) return false;
  // can[j]: merged[0, i + j) is a[0, i) and b[0, j) interleaved, for the i of the row.
  std::vector<char> can(b.size() + 1, 0);
  for (size_t i = 0; i <= a.size(); ++i) {
    for (size_t j = 0; j <= b.size(); ++j) {
      if (i == 0 && j == 0) {
        can[j] = 1;
        continue;
      }
      const char c = merged[i + j - 1];
      const bool from_a = i > 0 && can[j] != 0 && a[i - 1] == c;
      const bool from_b = j > 0 && can[j - 1] != 0 && b[j - 1] == c;
      can[j] = from_a || from_b ? 1 : 0;
    }
  }
  return can[b.size()] != 0;
}

// A run's summary line as the dry run of it words it.
std::string as_planned(std::string err) {
  const size_t at = err.find("Summary: ");
  if (at == std::string::npos) return err;
  const size_t identified = err.find(" identified, ", at) + std::string(" identified, ").size();
  const size_t moved = err.find(" moved to ren/", identified);
  err.replace(moved, std::string(" moved to ren/").size(), " to ren/");
  err.insert(identified, "would move ");
  const size_t in_place = err.find(" renamed in place", at);
  const size_t count = err.rfind(", ", in_place) + 2;
  err.replace(in_place, std::string(" renamed in place").size(), " in place");
  err.insert(count, "would rename ");
  return err;
}

class ThreadCount {
 public:
  explicit ThreadCount(const char* threads) { set_environment("QUINDLE_THREADS", threads); }
  ~ThreadCount() { set_environment("QUINDLE_THREADS", nullptr); }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;
};

// Every move of the plan is one of the journal, in order; -u then leaves the tree as it was,
// and the have file holds what it held before.
TEST(JournalE2e, PlanEqualsJournalAndUndoRestoresTheTree) {
  std::set<std::string> kinds;  // of the moves made, over all collections
  bool numbered_dupes = false;
  for (const char* threads : {"1", "8"}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      for (const bool subdirs : {false, true}) {
        SCOPED_TRACE(std::string("threads ") + threads + ", seed " + std::to_string(seed) +
                     (subdirs ? ", -s" : ""));
        const ThreadCount count(threads);
        TempDir dir;
        Collection c = make_collection(CollectionKind::DATABASE, seed, true);
        // Names with spaces and bytes beyond ASCII, for the image and for its new name.
        c.files["my game \xC3\xA9t\xC3\xA9.prg"] = kGamma;
        c.files["sub/another copy.prg"] = kGamma;
        std::string dat = from_bytes(c.files["C64.dat"]);
        dat += dat_line(record_line("Caf\xC3\xA9 Gamma", kGamma, "Crk 1"));
        // Another record of that name: its image meets a taken name in ren/.
        c.files["zz beta.prg"] = kBeta;
        dat += dat_line(record_line("Caf\xC3\xA9 Gamma", kBeta, "Crk 1"));
        c.files["C64.dat"] = to_bytes(dat);
        write_collection(dir, c);
        const Tree before = dir.tree();
        const std::set<unsigned> held_before = held_records(dir);

        std::vector<std::string> rename = {"-cc", "-r"};
        if (subdirs) rename.push_back("-s");
        std::vector<std::string> dry = rename;
        dry.push_back("-n");
        const ProcessResult plan = run_quindle(dir, dry);
        ASSERT_EQ(plan.exit_code, 0);
        EXPECT_EQ(dir.tree(), before) << "a dry run changes nothing\n" << describe(dir, dry, plan);

        const ProcessResult done = run_quindle(dir, rename);
        EXPECT_NE(plan.out, "");
        EXPECT_EQ(journal_moves(dir), plan.out) << "standard output holds the plan alone\n"
                                                << describe(dir, rename, done);
        EXPECT_TRUE(interleaves(plan.err, as_planned(done.err), done.out))
            << "the same messages, the reports on standard error\ndry run:\n"
            << plan.err << "\nrun:\n"
            << done.err << "\nits standard output:\n"
            << done.out;
        size_t skipped = 0;
        for (const JournalEntry& e : parse_journal(from_bytes(dir.read(JOURNAL_NAME)), skipped)) {
          kinds.insert(move_kind_name(e.kind));
          numbered_dupes = numbered_dupes ||
                           (e.kind == MoveKind::DUPES && e.to.back() >= '0' && e.to.back() <= '9');
        }

        const ProcessResult undo = run_quindle(dir, {"-cc", "-u"});
        EXPECT_EQ(undo.err.find("Err:"), std::string::npos) << undo.err;
        EXPECT_EQ(images(dir.tree()), images(before)) << describe(dir, {"-cc", "-u"}, undo);
        EXPECT_EQ(held_records(dir), held_before);
      }
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"mkdir", "ren", "dupes", "here"}))
      << "collisions and copies met";
  EXPECT_TRUE(numbered_dupes) << "a taken dupes name met";
}

TEST(JournalE2e, DryRunPrintsThePlanAndTouchesNothing) {
  TempDir dir;
  const std::string dat =
      datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Beta", kBeta, "Crk")});
  dir.write("C64.dat", dat);
  dir.write("a.prg", kAlpha);
  dir.write("b.prg", kAlpha);  // a second copy: dupes/, taken by the plan's own first move
  dir.write("c.prg", kBeta);
  dir.write("ren/Beta (Crk).prg", kGamma);  // a collision: renamed in place
  dir.write("dupes/Alpha.prg", kGamma);     // the dupes name is taken: Alpha.pr0
  const Tree before = dir.tree();
  const ProcessResult r = run_quindle(dir, {"-cc", "-r", "-n"});
  EXPECT_EQ(r.out, journal_path("a.prg") + "\t" + journal_path("ren<S>Alpha.prg") + "\n" +
                       journal_path("b.prg") + "\t" + journal_path("dupes<S>Alpha.pr0") + "\n" +
                       journal_path("c.prg") + "\t" + journal_path("Beta (Crk).prg") + "\n");
  EXPECT_NE(r.err.find("Possible name collision: Beta (Crk)\n"), std::string::npos) << r.err;
  EXPECT_EQ(dir.tree(), before);

  // Without -r nothing changes: an information run prints as before.
  const ProcessResult info = run_quindle(dir, {"-cc", "-i"});
  const ProcessResult info_n = run_quindle(dir, {"-cc", "-i", "-n"});
  EXPECT_EQ(info_n.out, info.out);
  EXPECT_EQ(info_n.err, info.err);
  EXPECT_EQ(dir.tree(), before);
}

TEST(JournalE2e, RenameRunWritesTheJournalAndUndoTakesItBack) {
  TempDir dir;
  const std::string dat =
      datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Beta", kBeta)});
  dir.write("C64.dat", dat);
  dir.write("a.prg", kAlpha);
  dir.write("b.prg", kAlpha);
  const ProcessResult first = run_quindle(dir, {"-cc", "-r"});
  EXPECT_EQ(dir.tree(),
            (Tree{{"C64.dat", to_bytes(dat)},
                  {"C64have.dat", have_file(kVersion, {1})},
                  {"ren/", {}},
                  {"ren/Alpha.prg", kAlpha},
                  {"dupes/", {}},
                  {"dupes/Alpha.prg", kAlpha},
                  {JOURNAL_NAME, journal_of({{0, "mkdir", "ren", "", 0},
                                             {1, "ren", "a.prg", "ren<S>Alpha.prg", 302},
                                             {0, "mkdir", "dupes", "", 0},
                                             {1, "dupes", "b.prg", "dupes<S>Alpha.prg", 302}})}}))
      << describe(dir, {"-cc", "-r"}, first);

  // A second run moves the new image only; the journal the first one wrote takes its lines,
  // and so its dry run plans the move.
  dir.write("c.prg", kBeta);
  const ProcessResult plan = run_quindle(dir, {"-cc", "-r", "-n"});
  EXPECT_EQ(plan.out, "c.prg\t" + journal_path("ren<S>Beta.prg") + "\n")
      << describe(dir, {"-cc", "-r", "-n"}, plan);
  (void)run_quindle(dir, {"-cc", "-r"});
  ASSERT_EQ(dir.read("ren/Beta.prg"), kBeta);

  // Each -u takes back one run, the last first.
  size_t skipped = 0;
  const std::string second_run =
      parse_journal(from_bytes(dir.read(JOURNAL_NAME)), skipped).back().run;
  // -n shows what -u would move back, and moves nothing.
  const Tree ran = dir.tree();
  const ProcessResult preview = run_quindle(dir, {"-cc", "-u", "-n"});
  EXPECT_EQ(preview.out, journal_path("ren<S>Beta.prg") + "\t" + journal_path("c.prg") + "\n");
  EXPECT_EQ(dir.tree(), ran);

  ProcessResult undo = run_quindle(dir, {"-cc", "-u"});
  EXPECT_EQ(undo.out, "");
  EXPECT_EQ(undo.err, kUndoBanner + "Undoing the run " + second_run +
                          " (1 move)\nUndone: 1 of 1 move\n" + done_text());
  EXPECT_EQ(images(dir.tree()), (Tree{{"C64.dat", to_bytes(dat)},
                                      {"ren/", {}},
                                      {"ren/Alpha.prg", kAlpha},
                                      {"dupes/", {}},
                                      {"dupes/Alpha.prg", kAlpha},
                                      {"c.prg", kBeta}}));
  EXPECT_EQ(dir.read("C64have.dat"), have_file(kVersion, {1}));

  undo = run_quindle(dir, {"-cc", "-u"});
  EXPECT_EQ(
      images(dir.tree()),
      (Tree{{"C64.dat", to_bytes(dat)}, {"a.prg", kAlpha}, {"b.prg", kAlpha}, {"c.prg", kBeta}}))
      << "the emptied ren/ and dupes/ are gone\n"
      << describe(dir, {"-cc", "-u"}, undo);
  EXPECT_EQ(dir.read("C64have.dat"), have_file(kVersion, {})) << "the version line alone";

  undo = run_quindle(dir, {"-cc", "-u"});
  EXPECT_EQ(undo.err, kUndoBanner +
                          "Nothing to undo: C64ren.log holds no rename run that is not undone\n" +
                          done_text());
  std::filesystem::remove(dir.path() / JOURNAL_NAME);
  undo = run_quindle(dir, {"-cc", "-u"});
  EXPECT_EQ(undo.err, kUndoBanner + "Nothing to undo: there is no C64ren.log\n" + done_text());
}

// What cannot be taken back is said file by file, and the rest goes on.
TEST(JournalE2e, UndoLeavesChangedFilesAndTakenNamesAlone) {
  TempDir dir;
  const std::string dat = datfile(
      kVersion,
      {record_line("Alpha", kAlpha), record_line("Beta", kBeta), record_line("Gamma", kGamma)});
  dir.write("C64.dat", dat);
  dir.write("a.prg", kAlpha);
  dir.write("b.prg", kBeta);
  dir.write("c.prg", kGamma);
  (void)run_quindle(dir, {"-cc", "-r"});
  dir.write("ren/Alpha.prg", kBeta);  // changed since the move
  dir.write("b.prg", kGamma);         // the old name taken meanwhile
  const ProcessResult undo = run_quindle(dir, {"-cc", "-u"});
  const std::string err = undo.err;
  EXPECT_NE(err.find("Err: cannot move " + separated("ren<S>Beta.prg") +
                     " back to b.prg (the old name is taken); it stays\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Err: cannot move " + separated("ren<S>Alpha.prg") +
                     " back to a.prg (it has changed since); it stays\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Undone: 1 of 3 moves\n"), std::string::npos) << err;
  EXPECT_EQ(images(dir.tree()), (Tree{{"C64.dat", to_bytes(dat)},
                                      {"b.prg", kGamma},
                                      {"c.prg", kGamma},
                                      {"ren/", {}},
                                      {"ren/Alpha.prg", kBeta},
                                      {"ren/Beta.prg", kBeta}}));
  // Both records' images stay renamed (record 1's changed since, but still there): both stay
  // held, and a later run sends no restored copy to dupes/.
  EXPECT_EQ(dir.read("C64have.dat"), have_file(kVersion, {1, 2}));
}

// A have file that lags behind the moves (a killed run, a failed write) catches up from the
// journal when the datfile is next loaded.
TEST(JournalE2e, MovesTheHaveFileMissedHoldTheirRecords) {
  TempDir dir;
  const std::string dat =
      datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Beta", kBeta)});
  dir.write("C64.dat", dat);
  dir.write("a.prg", kAlpha);
  (void)run_quindle(dir, {"-cc", "-r"});
  dir.write("C64have.dat", have_file(kVersion, {}));
  dir.write("copy.prg", kAlpha);
  const ProcessResult r = run_quindle(dir, {"-cc", "-r"});
  EXPECT_EQ(dir.read("dupes/Alpha.prg"), kAlpha) << describe(dir, {"-cc", "-r"}, r);
  EXPECT_EQ(dir.read("C64have.dat"), have_file(kVersion, {1}));

  // A file put in the moved one's place is not the image the journal names.
  dir.write("C64have.dat", have_file(kVersion, {}));
  dir.write("ren/Alpha.prg", kBeta);
  std::filesystem::remove(dir.path() / "dupes" / "Alpha.prg");
  dir.write("again.prg", kAlpha);
  (void)run_quindle(dir, {"-cc", "-r", "again.prg"});
  EXPECT_EQ(dir.read("Alpha.prg"), kAlpha) << "not held: ren/ is taken, so renamed in place";
}

// A move that cannot be recorded is not made: the run stops before it and ends normally.
TEST(JournalE2e, AJournalThatCannotBeWrittenStopsTheRun) {
  TempDir dir;
  const std::string dat =
      datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Beta", kBeta)});
  dir.write("C64.dat", dat);
  dir.write("a.prg", kAlpha);
  dir.write("b.prg", kBeta);
  dir.make_dir(JOURNAL_NAME);
  const ProcessResult r = run_quindle(dir, {"-cc", "-r"});
  const std::string dir_line = "Dir: " + dir_prefix(dir) + "\n";
  EXPECT_EQ(r.err,
            disks(3) + dir_line + dir_line + dir_line + ".\nErr: cannot write C64ren.log " +
                "(not a regular file); " + dir_prefix(dir) +
                "ren is not made, and the run stops\n" + dir_line + dir_line + dir_line + dir_line +
                dir_line +
                identifying_end(
                    {.images = 1, .identified = 1, .records = 2, .taken = 1, .of_planned = 2}))
      << describe(dir, {"-cc", "-r"}, r);
  EXPECT_EQ(
      dir.tree(),
      (Tree{{"C64.dat", to_bytes(dat)}, {"a.prg", kAlpha}, {"b.prg", kBeta}, {"C64ren.log/", {}}}));
}

// The run ids of a journal's lines, in order, each once.
std::vector<std::string> runs_of(const TempDir& dir) {
  size_t skipped = 0;
  std::vector<std::string> runs;
  for (const JournalEntry& e : parse_journal(from_bytes(dir.read(JOURNAL_NAME)), skipped)) {
    if (runs.empty() || runs.back() != e.run) runs.push_back(e.run);
  }
  return runs;
}

// A journal line cut short (a full disk or a file size limit mid-line, an editor that drops the
// last line feed) swallowed the next run's first line: that move was skipped as not understood,
// and -u said "Undone: 5 of 5 moves" for a run of 6, leaving one image renamed. The next run
// ends the cut line first now: it stays one ignored line, and every line after it is whole.
TEST(JournalE2e, ACutLineStaysOneLineOfItsOwn) {
  TempDir dir;
  const std::string dat = datfile(
      kVersion,
      {record_line("Alpha", kAlpha), record_line("Beta", kBeta), record_line("Gamma", kGamma)});
  dir.write("C64.dat", dat);
  dir.write("a.prg", kAlpha);
  ASSERT_EQ(run_quindle(dir, {"-cc", "-r"}).exit_code, 0);
  // The first run's last line, cut in its middle.
  std::string journal = from_bytes(dir.read(JOURNAL_NAME));
  journal.resize(journal.size() - 30);
  dir.write(JOURNAL_NAME, journal);
  dir.write("b.prg", kBeta);
  dir.write("c.prg", kGamma);
  const ProcessResult second = run_quindle(dir, {"-cc", "-r"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const std::string cut = "Wrn: C64ren.log line 2 ignored: it has no line feed at its end\n";
  EXPECT_EQ(second.err.rfind(cut + disks(4), 0), 0u) << second.err;
  const std::string written = from_bytes(dir.read(JOURNAL_NAME));
  EXPECT_EQ(written.substr(0, journal.size() + 1), journal + "\n") << "the cut line was ended";
  const std::vector<std::string> runs = runs_of(dir);
  ASSERT_EQ(runs.size(), 2u);

  const ProcessResult undo = run_quindle(dir, {"-cc", "-u"});
  EXPECT_EQ(undo.err, kUndoBanner +
                          "Wrn: C64ren.log line 2 ignored: it has too few or too many fields for "
                          "its kind\nUndoing the run " +
                          runs[1] + " (2 moves)\nUndone: 2 of 2 moves\n" + done_text());
  EXPECT_EQ(images(dir.tree()), (Tree{{"C64.dat", to_bytes(dat)},
                                      {"ren/", {}},
                                      {"ren/Alpha.prg", kAlpha},
                                      {"b.prg", kBeta},
                                      {"c.prg", kGamma}}))
      << "every move of the second run taken back";
}

// Two records with one title: the second image was renamed in place ("Possible name
// collision"), and the next rename run found it, saw its record held and moved it to dupes/.
// An image that carries its record's name in its own directory is that record's copy now.
TEST(JournalE2e, TheOnlyCopyRenamedInPlaceStaysWhereItIs) {
  TempDir dir;
  const std::string dat =
      datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Alpha", kBeta)});
  dir.write("C64.dat", dat);
  dir.write("a.prg", kAlpha);
  dir.write("b.prg", kBeta);
  const ProcessResult first = run_quindle(dir, {"-cc", "-r"});
  EXPECT_NE(first.err.find("Possible name collision: Alpha\n"), std::string::npos) << first.err;
  ASSERT_EQ(dir.read("Alpha.prg"), kBeta);
  const Tree after_first = images(dir.tree());
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "-r -n" : "-r");
    std::vector<std::string> args = {"-cc", "-r"};
    if (dry) args.push_back("-n");
    const ProcessResult again = run_quindle(dir, args);
    EXPECT_EQ(again.out, "") << "nothing to move";
    EXPECT_NE(
        again.err.find("\nUnloading Data\n" +
                       summary_line({.images = 1, .identified = 1, .held = 2, .records = 2}, dry)),
        std::string::npos)
        << again.err;
    EXPECT_EQ(images(dir.tree()), after_first) << "no dupes/, the copy stays";
  }
}

// -u -n printed a line written twice twice, where -u made the move once; each distinct line of
// the journal acts once now, in both.
TEST(JournalE2e, ALineWrittenTwiceActsOnce) {
  TempDir dir;
  const std::string dat =
      datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Beta", kBeta)});
  dir.write("C64.dat", dat);
  dir.write("a.prg", kAlpha);
  dir.write("b.prg", kBeta);
  ASSERT_EQ(run_quindle(dir, {"-cc", "-r"}).exit_code, 0);
  const std::string journal = from_bytes(dir.read(JOURNAL_NAME));
  dir.write(JOURNAL_NAME, journal + journal);
  const std::string run = runs_of(dir).at(0);
  const ProcessResult preview = run_quindle(dir, {"-cc", "-u", "-n"});
  EXPECT_EQ(preview.out, journal_path("ren<S>Beta.prg") + "\tb.prg\n" +
                             journal_path("ren<S>Alpha.prg") + "\ta.prg\n");
  EXPECT_EQ(preview.err, kUndoBanner + "Undoing the run " + run + " (2 moves)\n" + done_text());
  const ProcessResult undo = run_quindle(dir, {"-cc", "-u"});
  EXPECT_EQ(undo.err, kUndoBanner + "Undoing the run " + run +
                          " (2 moves)\nUndone: 2 of 2 moves\n" + done_text());
  EXPECT_EQ(images(dir.tree()),
            (Tree{{"C64.dat", to_bytes(dat)}, {"a.prg", kAlpha}, {"b.prg", kBeta}}));
}

// In a dry run the reports of the readers and the ZIP code were mixed among the plan's lines on
// standard output, and the summary said "moved" where nothing moved: standard output holds the
// plan alone now, the reports go to standard error as in a dump, and the summary says "would".
TEST(JournalE2e, ADryRunsStandardOutputIsThePlanAlone) {
  TempDir dir;
  dir.write("C64.dat",
            datfile(kVersion, {record_line("Alpha", kAlpha), record_line("Beta", kBeta)}));
  dir.write("a.prg", kAlpha);
  dir.write("b.prg", kBeta);
  dir.write("broken.zip", "PK\x03\x04 no archive at all");
  const ProcessResult r = run_quindle(dir, {"-cc", "-r", "-n"});
  EXPECT_EQ(r.out, "a.prg\t" + journal_path("ren<S>Alpha.prg") + "\nb.prg\t" +
                       journal_path("ren<S>Beta.prg") + "\n");
  const std::string report = "Error in zipfile " + dir_prefix(dir) + "broken.zip\n";
  EXPECT_NE(r.err.find(report), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(summary_line(
                {.images = 3, .identified = 2, .ren = 2, .held = 2, .records = 2}, true)),
            std::string::npos)
      << r.err;
  const ProcessResult done = run_quindle(dir, {"-cc", "-r"});
  EXPECT_NE(done.out.find(report), std::string::npos) << "the real run keeps its reports on stdout";
}

}  // namespace
}  // namespace quindle::test
