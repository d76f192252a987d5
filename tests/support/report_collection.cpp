/*
 * Lays out a small collection on disk and states, by hand, what a rename run over it should
 * report. The program constants are the shared state: the writer stores them as files and puts
 * their CRCs in the datfile, and the model computes its fingerprints from the same bytes. Records
 * are tied to images by number, which is the record's place in the datfile list, counted from 1.
 * The writer, the model and the tally describe one run, so a change to one must be carried into
 * the others.
 */
#include "support/report_collection.h"

#include <string>
#include <vector>

#include "app/cli.h"
#include "scan/dump_line.h"
#include "support/d64_builder.h"
#include "support/dat_builders.h"
#include "support/program_builders.h"

namespace quindle::test {

namespace {

const std::string VERSION = "C64 1.34\n";

// Length and content both depend on the seed, so that the CRCs tell the files apart: seed 1 makes
// 100 + 10 = 110 body bytes, 112 with the load address.
Bytes program(uint32_t seed) {
  return make_prg(0x0801, pattern_bytes(100 + seed * 10, seed));
}

const Bytes ALPHA = program(1);
const Bytes BRAVO = program(2);
const Bytes CHARLIE = program(3);
const Bytes DELTA = program(4);
const Bytes FOXTROT = program(5);
const Bytes GOLF = program(6);
const Bytes HOTEL = program(7);
const Bytes UNKNOWN = program(8);
const Bytes TAKEN = program(9);  // sits in ren/ under Charlie's name

// A disk whose only file's chain runs into the BAM: the reader reports damage, and the disk is
// known by one CRC of the whole image.
Bytes broken_disk() {
  D64Builder disk;
  // The 602 bytes fill three blocks of 254, so the first block has a real successor, which the
  // link to track 18, sector 0 replaces.
  const std::vector<TrackSector> chain =
      disk.add_file("BAD", make_prg(0x0801, pattern_bytes(600, 3)));
  disk.link(chain[0], {18, 0});
  return disk.build();
}

ReportRecord record(unsigned number, std::string title, std::string publisher, std::string crack_a,
                    std::string crack_b, uint16_t date, RecordStatus status) {
  ReportRecord r;
  r.number = number;
  r.title = std::move(title);
  r.publisher = std::move(publisher);
  r.crack_a = std::move(crack_a);
  r.crack_b = std::move(crack_b);
  r.date = date;
  r.crc_count = 1;
  r.status = status;
  return r;
}

ReportImage image(std::string path, const Bytes& content, unsigned record, Placement placement,
                  const std::string& new_path) {
  ReportImage i;
  i.path = std::move(path);
  i.fingerprint = {crc_of(content)};
  i.file_count = 1;
  i.record = record;
  i.placement = placement;
  i.new_path = separated(new_path);
  return i;
}

std::string dump_line_of(const std::string& name, const std::vector<uint32_t>& fingerprint) {
  std::string line = format_dump_line(name, fingerprint);
  line.pop_back();
  return line;
}

}  // namespace

void write_report_collection(const TempDir& dir) {
  dir.write("C64.dat",
            datfile(VERSION, {
                                 {"Alpha", "Ocean", "1541", "Beta", "1985", {crc_of(ALPHA)}},
                                 {"Bravo", "Ocean", "", "Crew", "1986", {crc_of(BRAVO)}},
                                 {"Charlie", "Firebird", "", "", "1986", {crc_of(CHARLIE)}},
                                 {"Delta/Echo", "Firebird", "", "", "1987", {crc_of(DELTA)}},
                                 {"Foxtrot", "", "", "", "", {crc_of(FOXTROT)}},
                                 {"Golf", "Ocean", "", "Crew", "1985", {crc_of(GOLF)}},
                                 {"Hotel", "Hewson", "ACE", "Crew", "1987", {crc_of(HOTEL)}},
                                 {"Index", "", "", "", "", {}},
                             }));
  // Alpha and Golf are held before the run. Golf gets no image below, which makes it the record
  // held without one.
  dir.write("C64have.dat", have_file(VERSION, {1, 6}));
  dir.write("alpha.prg", ALPHA);
  dir.write("bravo.prg", BRAVO);
  dir.write("c.prg", CHARLIE);
  dir.write("ren/Charlie.prg", TAKEN);
  dir.write("delta.prg", DELTA);
  dir.write("hotel.prg", HOTEL);
  // The same bytes twice: both match record 7, and as a blank sorts before a dot, this copy comes
  // first and takes the place in ren/, leaving dupes/ to hotel.prg.
  dir.write("hotel copy.prg", HOTEL);
  dir.write("unknown.prg", UNKNOWN);
  dir.write("broken.d64", broken_disk());
  dir.write("empty.prg", "");
  // A directory with a disk image's name, so that opening it as a file fails.
  dir.make_dir("gone.d64");
}

CollectionModel report_collection_model(const TempDir& dir) {
  CollectionModel m;
  m.mode = ReportMode::RENAME;
  m.tool_version = version_text();
  m.tool_version.pop_back();
  m.version_text = VERSION;
  m.base_directory = dir_prefix(dir);
  using S = RecordStatus;
  // The eighth datfile entry, Index, has no CRC and so no row here.
  m.records = {
      record(1, "Alpha", "Ocean", "1541", "Beta", 1985, S::HELD_BEFORE),
      record(2, "Bravo", "Ocean", "", "Crew", 1986, S::FOUND),
      record(3, "Charlie", "Firebird", "", "", 1986, S::FOUND),
      // Left in place, but held from the collision on, as the have file says.
      record(4, "Delta/Echo", "Firebird", "", "", 1987, S::FOUND),
      record(5, "Foxtrot", "", "", "", 0, S::MISSING),
      record(6, "Golf", "Ocean", "", "Crew", 1985, S::HELD_BEFORE),
      record(7, "Hotel", "Hewson", "ACE", "Crew", 1987, S::FOUND),
  };
  const std::string& base = m.base_directory;
  using P = Placement;
  // Disks first, then programs, each in name order.
  ReportImage broken;
  broken.path = "broken.d64";
  broken.fingerprint = {crc_of(broken_disk())};
  broken.file_count = 1;
  broken.damaged = true;
  broken.messages = {"Err: File links to BAM"};
  broken.dump_line = dump_line_of("broken.d64", broken.fingerprint);
  ReportImage gone;
  gone.path = "gone.d64";
  gone.file_count = 0;
  gone.opened = false;
  gone.messages = {"Err: Unable to open file " + base + "gone.d64", "Empty: " + base + "gone.d64"};
  ReportImage empty;
  empty.path = "empty.prg";
  empty.file_count = 0;
  empty.fingerprint = {};
  empty.messages = {"Empty: " + base + "empty.prg"};
  ReportImage unknown = image("unknown.prg", UNKNOWN, 0, P::NOT_MOVED, "");
  unknown.dump_line = dump_line_of("unknown.prg", unknown.fingerprint);
  ReportImage charlie = image("c.prg", CHARLIE, 3, P::HERE, "Charlie.prg");
  charlie.messages = {"Possible name collision: Charlie"};
  ReportImage delta = image("delta.prg", DELTA, 4, P::LEFT, "");
  delta.left_reason = LeftReason::NAME_REFUSED;
  delta.messages = {"Possible name collision: Delta/Echo"};
  m.images = {
      broken,
      gone,
      image("alpha.prg", ALPHA, 1, P::DUPES, "dupes<S>Alpha (Beta).prg"),
      image("bravo.prg", BRAVO, 2, P::REN, "ren<S>Bravo (Crew).prg"),
      charlie,
      delta,
      empty,
      image("hotel copy.prg", HOTEL, 7, P::REN, "ren<S>Hotel (Crew).prg"),
      image("hotel.prg", HOTEL, 7, P::DUPES, "dupes<S>Hotel (Crew).prg"),
      unknown,
  };
  // Ten images, of which six match a record: two went to ren/, two to dupes/, one was renamed in
  // place and Delta stayed. Two are unknown, broken.d64 and unknown.prg; the empty and the
  // unopenable one count as neither. Six of seven records are held, all but Foxtrot.
  m.summary = {10, 6, 2, 2, 1, 2, 6, 7, 0};
  return m;
}

// The same figures as the model's summary; the two must be changed together.
RunTally report_collection_tally() {
  RunTally tally;
  tally.images = 10;
  tally.identified = 6;
  tally.ren = 2;
  tally.dupes = 2;
  tally.here = 1;
  tally.unknown = 2;
  tally.held = 6;
  tally.records = 7;
  return tally;
}

}  // namespace quindle::test
