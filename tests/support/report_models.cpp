/*
 * Builds collection report models without running the tool, and the text a separate reader of the
 * reports should print for a model. Two models are written out by hand, summary included, so their
 * figures must be recounted when a row changes. The large one draws its texts, numbers and
 * outcomes from one Random and then counts its summary from the finished lists. The record and
 * image helpers fill the rows of all three. python_reading takes a finished model and changes
 * nothing in it.
 */
#include "support/report_models.h"

#include <string>
#include <utility>
#include <vector>

#include "scan/dump_line.h"

namespace quindle::test {

namespace {

ReportRecord record(unsigned number, std::string title, std::string publisher, std::string crack_a,
                    std::string crack_b, uint16_t date, uint16_t crc_count, RecordStatus status) {
  ReportRecord r;
  r.number = number;
  r.title = std::move(title);
  r.publisher = std::move(publisher);
  r.crack_a = std::move(crack_a);
  r.crack_b = std::move(crack_b);
  r.date = date;
  r.crc_count = crc_count;
  r.status = status;
  return r;
}

// The dump line of `name` (the path's last part) without its line feed.
std::string dump_line_of(const std::string& path, const std::vector<uint32_t>& fingerprint) {
  const size_t slash = path.find_last_of('/');
  std::string line =
      format_dump_line(slash == std::string::npos ? path : path.substr(slash + 1), fingerprint);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

ReportImage image(std::string path, std::vector<uint32_t> fingerprint, unsigned record,
                  Placement placement, std::string new_path) {
  ReportImage i;
  i.path = std::move(path);
  i.fingerprint = std::move(fingerprint);
  // One CRC stands for one file, so the count follows from the fingerprint. An empty fingerprint
  // gives a count of 0 and no dump line; code that changes the fingerprint later must set both
  // again.
  i.file_count = static_cast<unsigned>(i.fingerprint.size());
  i.record = record;
  i.placement = placement;
  i.new_path = std::move(new_path);
  if (i.file_count != 0) i.dump_line = dump_line_of(i.path, i.fingerprint);
  return i;
}

}  // namespace

CollectionModel scripted_report_model() {
  CollectionModel m;
  m.mode = ReportMode::RENAME;
  m.tool_version = "quindle 1.3 (v1.3g)";
  m.version_text = "C64 1.34\n";
  m.base_directory = "/home/c64/games/";
  using S = RecordStatus;
  m.records = {
      record(1, "Alpha", "Ocean", "1541", "Beta", 1985, 3, S::HELD_BEFORE),
      record(2, "Bravo", "Ocean", "", "Crew", 1986, 1, S::FOUND),
      record(3, "Charlie", "Firebird", "", "", 1986, 2, S::FOUND),
      record(4, "Delta/Echo", "Firebird", "", "", 1987, 1, S::FOUND),
      record(5, "Foxtrot", "", "", "", 0, 1, S::MISSING),
      record(6, "Golf", "Ocean", "", "Crew", 1985, 1, S::HELD_BEFORE),
      record(7, "Hotel", "Hewson", "ACE", "Crew", 1987, 1, S::FOUND),
  };
  using P = Placement;
  m.images = {
      image("alpha.d64", {0x11111111, 0x22222222, 0x33333333}, 1, P::DUPES,
            "dupes/Alpha (Beta).d64"),
      image("bravo.d64", {0x44444444}, 2, P::REN, "ren/Bravo (Crew).d64"),
      image("charlie.prg", {0x55555555, 0x66666666}, 3, P::HERE, "Charlie.prg"),
      image("delta.prg", {0x77777777}, 4, P::LEFT, ""),
      image("hotel.zip", {0x88888888}, 7, P::REN, "ren/Hotel (Crew).zip"),
      image("hotel copy.zip", {0x88888888}, 7, P::DUPES, "dupes/Hotel (Crew).zip"),
      image("unknown.t64", {0x0000ABCD, 0xFFFFFFFF}, 0, P::NOT_MOVED, ""),
      image("broken.d64", {0x99999999}, 0, P::NOT_MOVED, ""),
      image("empty.prg", {}, 0, P::NOT_MOVED, ""),
      image("gone.d64", {}, 0, P::NOT_MOVED, ""),
  };
  // These indices are positions in the list above: 3 is delta.prg, 7 broken.d64 and 9 gone.d64.
  // Inserting an image before them shifts them.
  m.images[3].left_reason = LeftReason::NAME_REFUSED;
  m.images[7].damaged = true;
  m.images[7].messages = {"Err: Bad T/S link, file is truncated"};
  m.images[9].opened = false;
  m.images[9].messages = {"Err: Unable to open file /home/c64/games/gone.d64"};
  // broken.d64 and unknown.t64 are the two unknown images; empty.prg and gone.d64 are among the
  // ten but neither identified nor unknown. Foxtrot is the one record of seven not held.
  m.summary = {10, 6, 2, 2, 1, 2, 6, 7, 0};
  return m;
}

CollectionModel hostile_report_model() {
  CollectionModel m;
  m.mode = ReportMode::DRY_RUN;
  m.tool_version = "quindle <1.3> & \"friends\"";
  // The explicit count is the literal's exact length, 4 + 1 + 3 = 8. A larger one would reach past
  // the text, a smaller one cut it; the same holds for the 12 and 16 below.
  m.version_text = std::string("C64 \x01<b>", 8);
  m.base_directory = "/tmp/a&b/<c>/";
  m.stopped = true;
  m.stop_reason = "User cancelled";
  using S = RecordStatus;
  const std::string long_title(101, 'T');
  // Dates run from 0 to 65535, the ends of uint16_t, and record 4 starts each of its texts with a
  // character that a spreadsheet may take for a formula.
  m.records = {
      record(1, "<script>alert(1)</script>", "A&B \"Soft\"", "it's", "a,b", 1984, 1, S::FOUND),
      record(2, std::string("Ctl\x01\x1b\x7f|\t|\r\n|", 12), "", "", "", 1985, 1, S::MISSING),
      record(3, "Caf\xE9 \x80\x9F\xA0\xFF", "\xC4rger", "", "", 1985, 1, S::HELD_BEFORE),
      record(4, "=1+1", "-Minus", "+Plus", "@At", 0, 1, S::MISSING),
      record(5, " blanks ", std::string(31, 'P'), "", "</td></tr>", 1986, 1, S::MISSING),
      record(6, long_title, "", "", "", 65535, 65535, S::FOUND),
  };
  using P = Placement;
  m.images = {
      image("a&b/<i>.d64", {0x01020304}, 1, P::REN, "a&b/ren/<script>alert(1)</script>.d64"),
      image("x\"y\".prg", {0x0A0B0C0D}, 6, P::LEFT, ""),
      image(std::string("line\nbreak,\x01.t64", 16), {0xDEADBEEF}, 0, P::NOT_MOVED, ""),
  };
  m.images[1].left_reason = LeftReason::CANNOT_CREATE;
  m.images[1].left_detail = "Permission <denied>";
  m.images[2].damaged = true;
  m.images[2].messages = {"Err: file \"<x>\" exceeds tape", "\tif(next_file_size > image_size)"};
  m.summary = {3, 2, 1, 0, 0, 1, 3, 6, 0};
  return m;
}

namespace {

// xorshift32: the same sequence on every platform.
class Random {
 public:
  // The + 1 turns seed 0 into state 1; xorshift can't leave state 0, so it would give only zeros.
  explicit Random(uint32_t seed) : x_(seed * 2654435761U + 1) {}
  uint32_t next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }
  unsigned below(unsigned n) { return next() % n; }
  // Small values far more often than large ones, as publishers and groups are spread.
  unsigned skewed(unsigned n) { return below(below(n) + 1); }

 private:
  uint32_t x_;
};

// Gives min_length to max_length letters, both included, which is why 1 is added to the
// difference. The sizeof counts the literal's closing NUL, and the - 1 keeps it from being drawn.
// min_length must be at least 1, since w[0] is turned into a capital.
std::string word(Random& random, unsigned min_length, unsigned max_length) {
  static constexpr char LETTERS[] = "aeioubcdfghklmnprstvwyz";
  const unsigned length = min_length + random.below(max_length - min_length + 1);
  std::string w;
  for (unsigned k = 0; k < length; ++k) w += LETTERS[random.below(sizeof LETTERS - 1)];
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

std::string phrase(Random& random, unsigned words) {
  std::string p = word(random, 3, 9);
  for (unsigned k = 1; k < words; ++k) p += ' ' + word(random, 2, 8);
  // Now and then a byte from the upper half, as datfiles of old hold them.
  if (random.below(20) == 0) p += static_cast<char>(0xC0 + random.below(64));
  return p;
}

std::vector<uint32_t> random_fingerprint(Random& random) {
  // One to 24 CRCs, short lists favoured: skewed draws a bound first and then a value below it.
  // With n = 4, 0 comes out with chance (1 + 1/2 + 1/3 + 1/4) / 4, about 52%, instead of 25%.
  std::vector<uint32_t> fingerprint(1 + random.skewed(24));
  for (uint32_t& crc : fingerprint) crc = random.next();
  return fingerprint;
}

}  // namespace

CollectionModel large_report_model(unsigned records, unsigned images, uint32_t seed) {
  Random random(seed);
  CollectionModel m;
  m.mode = ReportMode::RENAME;
  m.tool_version = "quindle 1.3 (v1.3g)";
  m.version_text = "C64 2.17\n";
  m.base_directory = "/home/c64/collection/";
  std::vector<std::string> publishers(400), groups(250), cracks(30);
  for (std::string& p : publishers) p = phrase(random, 1 + random.below(2));
  for (std::string& g : groups) g = phrase(random, 1 + random.below(2)).substr(0, 20);
  for (std::string& c : cracks) c = word(random, 2, 6);
  m.records.reserve(records);
  for (unsigned n = 1; n <= records; ++n) {
    // One date in 25 on average is 0; the rest run from 1982 to 1982 + 13 = 1995, early years
    // favoured.
    const uint16_t date =
        random.below(25) == 0 ? 0 : static_cast<uint16_t>(1982 + random.skewed(14));
    const RecordStatus status =
        random.below(10) < 3 ? RecordStatus::HELD_BEFORE : RecordStatus::MISSING;
    m.records.push_back(record(n, phrase(random, 1 + random.below(4)),
                               publishers[random.skewed(400)], cracks[random.below(30)],
                               groups[random.skewed(250)], date,
                               static_cast<uint16_t>(1 + random.below(20)), status));
  }
  m.images.reserve(images);
  // Remembers, by index, which records already had an image; record number n is at index n - 1.
  std::vector<bool> seen(records, false);
  for (unsigned k = 0; k < images; ++k) {
    // Of 100 values, 0 to 8 make an image of a record, 97 a damaged one, 98 an empty one and 99
    // one that can't be opened; the others stay plain unknown images. Without records, 0 to 8 give
    // plain ones too, which keeps below from dividing by 0.
    const unsigned kind = random.below(100);
    const std::string dir = "disks/" + std::to_string(k / 1000) + "/";
    if (records != 0 && kind < 9) {  // an image of a record
      const unsigned r = random.below(records);
      ReportRecord& rec = m.records[r];
      // Only the first image of a record not held before goes to ren/ and marks it found. Take a
      // missing record drawn twice: the first image gives REN and FOUND, the second finds seen set
      // and gives DUPES. A record held before gives DUPES at once.
      const bool first = !seen[r] && rec.status != RecordStatus::HELD_BEFORE;
      seen[r] = true;
      if (first) rec.status = RecordStatus::FOUND;
      const std::string name = rec.title + (rec.crack_b.empty() ? "" : " (" + rec.crack_b + ")");
      m.images.push_back(image(dir + word(random, 4, 12) + ".d64", random_fingerprint(random),
                               rec.number, first ? Placement::REN : Placement::DUPES,
                               dir + (first ? "ren/" : "dupes/") + name + ".d64"));
    } else {
      m.images.push_back(image(dir + word(random, 4, 12) + "_" + std::to_string(k) + ".d64",
                               random_fingerprint(random), 0, Placement::NOT_MOVED, ""));
      // The image helper has already set the count and the dump line from a random fingerprint, so
      // each special kind must clear or rebuild them.
      ReportImage& im = m.images.back();
      if (kind == 99) {
        im.opened = false;
        im.fingerprint.clear();
        im.file_count = 0;
        im.dump_line.clear();
        im.messages = {"Err: Unable to open file " + m.base_directory + im.path};
      } else if (kind == 98) {
        im.fingerprint.clear();
        im.file_count = 0;
        im.dump_line.clear();
      } else if (kind == 97) {
        im.damaged = true;
        im.fingerprint.resize(1);
        im.file_count = 1;
        im.dump_line = dump_line_of(im.path, im.fingerprint);
        im.messages = {"Err: Bad T/S link, file is truncated"};
      }
    }
  }
  ReportSummary& s = m.summary;
  s.images = images;
  for (const ReportImage& im : m.images) {
    if (im.record != 0) ++s.identified;
    if (im.placement == Placement::REN) ++s.moved_to_ren;
    if (im.placement == Placement::DUPES) ++s.moved_to_dupes;
    if (im.record == 0 && im.file_count != 0 && im.opened) ++s.not_in_datfile;
  }
  // Counted last, because the image loop turns missing records into found ones.
  for (const ReportRecord& r : m.records) {
    if (is_held(r.status)) ++s.records_held;
  }
  s.records = records;
  return m;
}

namespace {

std::string hex(const std::string& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Without the cast a byte from 80 up could be negative and index before DIGITS; E9 gives "e9".
    const auto b = static_cast<unsigned char>(c);
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0xF];
  }
  return out;
}

// The bytes the CSV and the HTML show: those from 80 to 9F have no character of their own.
std::string shown(std::string bytes) {
  for (char& c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b < 0xA0) c = '?';
  }
  return hex(bytes);
}

}  // namespace

std::string python_reading(const CollectionModel& model) {
  const ReportIndex index = index_report(model);
  // The CSV has a row for each record and each image, while the HTML text counts and lists only
  // records.
  std::string csv = "csv rows " + std::to_string(model.records.size() + model.images.size()) + "\n";
  std::string html = "html rows " + std::to_string(model.records.size()) + "\n";
  const ReportSummary& s = model.summary;
  std::string json = "json 1 " + std::string(mode_name(model.mode)) + " images " +
                     std::to_string(s.images) + " identified " + std::to_string(s.identified) +
                     " ren " + std::to_string(s.moved_to_ren) + " dupes " +
                     std::to_string(s.moved_to_dupes) + " unknown " +
                     std::to_string(s.not_in_datfile) + " held " + std::to_string(s.records_held) +
                     " of " + std::to_string(s.records) + "\n";
  for (const ReportRecord& r : model.records) {
    const std::string number = std::to_string(r.number);
    csv += "record " + number + " " + shown(r.title) + " " + shown(r.publisher) + " " +
           status_name(r.status) + "\n";
    json += "record " + number + " " + hex(r.title) + " " + hex(r.publisher) + " " +
            status_name(r.status) + "\n";
    html += "record " + number + " " + shown(r.title) + "\n";
  }
  for (size_t i = 0; i < model.images.size(); ++i) {
    const ReportImage& image = model.images[i];
    const ImageState state = image_state(model, image);
    // The record number is given only in the identified state; every other state prints a dash,
    // whatever image.record holds.
    const std::string record =
        state == ImageState::IDENTIFIED ? std::to_string(image.record) : std::string("-");
    const std::string rest = std::string(" ") + state_name(state) + " " +
                             placement_name(image.placement) + " " + record + "\n";
    csv += "image " + shown(image.path) + rest;
    json += "image " + hex(image.path) + rest;
  }
  return csv + json + html;
}

}  // namespace quindle::test
