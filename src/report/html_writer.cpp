// The HTML report: one file with its style sheet, charts (inline SVG) and a little script. Sized
// for large collections: the records table is compact markup (end tags left out, as HTML allows;
// alignment and colours come from the style sheet by column), and the image sections and the
// totals list a bounded number of rows each.
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "report/html_assets.h"
#include "report/report_writers.h"
#include "report/text_encoding.h"

namespace quindle {

namespace {

// The rows of each totals table; the JSON report holds them all.
constexpr size_t TOTALS_LIMIT = 500;
// Bars of the chart per year; past it the dates with the fewest records are left out.
constexpr size_t YEAR_BARS = 60;
// The bars of the publisher chart. The list comes largest first, so its first 20 entries are the
// 20 largest.
constexpr size_t CHART_PUBLISHERS = 20;
// Rows of the records table per part (see part_open), and the height of a row of one line.
constexpr size_t TABLE_PART = 500;
constexpr size_t ROW_HEIGHT = 34;

// U+2192 RIGHTWARDS ARROW and U+2026 HORIZONTAL ELLIPSIS in UTF-8.
constexpr std::string_view ARROW = " \xE2\x86\x92 ";
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

// What every part of the page reads, and the page being written.
struct Page {
  // References only: the model, the index, the totals and the text must outlive the Page.
  // write_html keeps them all in scope until the page is finished.
  const CollectionModel& model;
  const ReportIndex& index;
  const GroupTotals& totals;
  std::string& out;

  // Writes its argument unchanged, so it is for markup and fixed words. Whatever comes from the
  // datfile, the file system or the run's messages goes through text() instead.
  Page& operator<<(std::string_view markup) {
    out += markup;
    return *this;
  }
  // The pointer must not be null, as the append reads up to the terminating zero; figure() tests
  // its optional id before writing it.
  Page& operator<<(const char* markup) {
    out += markup;
    return *this;
  }
  // Numbers; never a character or a truth value, which would print as one.
  template <typename Number>
  requires(std::is_integral_v<Number> && !std::is_same_v<Number, bool> &&
           !std::is_same_v<Number, char>) Page&
  operator<<(Number value) {
    out += std::to_string(value);
    return *this;
  }
  // Bytes from the datfile or the file system.
  Page& text(std::string_view bytes) {
    // Returns the page like the operators do, so that markup can follow in the same statement.
    append_html(out, bytes);
    return *this;
  }
  // Takes a share as permille() gives it: 875 stands for 87.5 percent.
  Page& tenths(unsigned value) {
    append_tenths(out, value);
    return *this;
  }
};

// The version text without the line end it is read with.
std::string_view shown_version(const std::string& version) {
  // A view into the caller's string, without a copy, so that string must outlive the result.
  // "1.0\r\n" gives "1.0"; a text of nothing but line ends gives an empty view, and the callers
  // then leave the version out.
  std::string_view v = version;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

// A text cut to `limit` characters (one per byte), with an ellipsis where it was cut.
void shortened(Page& page, std::string_view bytes, size_t limit) {
  // With a limit of 34, 34 bytes pass whole, while 35 become the first 33 and the ellipsis, again
  // 34 characters. The cut is made on the raw bytes, before text() converts them, so it cannot
  // split a converted character. `limit` must be at least 1, or limit - 1 would wrap.
  if (bytes.size() <= limit) {
    page.text(bytes);
    return;
  }
  page.text(bytes.substr(0, limit - 1)) << ELLIPSIS;
}

// The switch has no default, so that a compiler can warn when a new mode is missing here. The
// return after it serves only a value outside the enum.
const char* mode_words(ReportMode mode) {
  switch (mode) {
    case ReportMode::DUMP:
      return "dump (-d)";
    case ReportMode::INFO:
      return "identifying run (-i)";
    case ReportMode::RENAME:
      return "rename run (-r)";
    case ReportMode::DRY_RUN:
      return "dry run (-r -n): nothing was moved; the moves shown are those -r would make";
  }
  return "";
}

// The charset comes first in the head, because a browser looks for it only near the start of the
// file. The policy has to allow inline styles for the style element and also for the style
// attributes that part_open writes.
void head(Page& page) {
  page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       << "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
       // Nothing is ever loaded: the file is all there is.
       << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
          "style-src 'unsafe-inline'; script-src 'unsafe-inline'; base-uri 'none'; "
          "form-action 'none'\">\n"
       << "<title>Collection report";
  const std::string_view version = shown_version(page.model.version_text);
  if (!version.empty()) page.text(": ").text(version);
  page << "</title>\n<style>" << HTML_STYLE << "</style>\n</head>\n<body>\n";
}

// The number stands alone in its element, because the script's self-check reads the text of the
// n-... ids as a number and compares it with the rows it counts. A null id writes no id attribute.
void figure(Page& page, const char* id, unsigned value, const char* label) {
  page << "<div><b";
  if (id != nullptr) page << " id=\"" << id << "\"";
  page << ">" << value << "</b><span>" << label << "</span></div>\n";
}

void figures(Page& page) {
  const CollectionModel& m = page.model;
  const RecordCounts& r = page.index.records;
  const ImageCounts& i = page.index.images;
  const bool dump = m.mode == ReportMode::DUMP;
  page << "<div class=\"figs\">\n";
  // A dump may come without records; six zeros would then say nothing. In the other modes the
  // figures are shown even when they are 0.
  if (!dump || !m.records.empty()) {
    figure(page, "n-records", r.total(), "records");
    figure(page, "n-held", r.held(), "held");
    figure(page, "n-before", r.held_before, "held before");
    figure(page, "n-found", r.found, "found by this run");
    figure(page, "n-missing", r.missing, "missing");
    figure(page, "n-dup", r.with_duplicates, "with duplicates");
  }
  figure(page, "n-images", static_cast<unsigned>(m.images.size()), "images");
  // A dump identifies nothing, so its one count takes the place of the identified and unknown
  // ones.
  if (dump) {
    figure(page, nullptr, i.dumped, "dumped");
  } else {
    figure(page, nullptr, i.identified, "identified");
    figure(page, nullptr, i.unknown, "unknown");
  }
  figure(page, nullptr, i.damaged, "damaged");
  figure(page, nullptr, i.empty, "empty");
  figure(page, nullptr, i.unopenable, "could not be opened");
  page << "</div>\n";
}

// One bar across the page: held before, found by the run, missing.
void completion_bar(Page& page) {
  // The drawing is 1000 units wide, so a share in tenths of a percent is a width as it stands. The
  // missing colour fills the whole bar first, and the other two are painted over it.
  const RecordCounts& r = page.index.records;
  // Without records there is no share to show.
  if (r.total() == 0) return;
  // Both shares are measured from the left edge and the found part is their difference, so that
  // rounding leaves no gap between the two colours. With 1 held before and 1 found of 3 records
  // they are 333 and 666, so the found part starts at 333 and is 333 wide. The difference cannot
  // go below zero, because held() includes held_before.
  const unsigned before = permille(r.held_before, r.total());
  const unsigned held = permille(r.held(), r.total());
  page << "<p>";
  page.tenths(held) << "% of the records are held.</p>\n";
  page << "<svg class=\"bar\" viewBox=\"0 0 1000 16\" preserveAspectRatio=\"none\" role=\"img\" "
          "aria-label=\"";
  page.tenths(held) << "% held\"><rect class=\"m\" width=\"1000\" height=\"16\"/>"
                    << "<rect class=\"h\" width=\"" << before << "\" height=\"16\"/>"
                    << "<rect class=\"f\" x=\"" << before << "\" width=\"" << held - before
                    << "\" height=\"16\"/></svg>\n"
                    << "<p class=\"legend\"><span><i class=\"h\"></i>held before this run</span>"
                       "<span><i class=\"f\"></i>found by this run</span>"
                       "<span><i class=\"m\"></i>missing</span></p>\n";
}

// The summary line as the run printed it.
void summary_line(Page& page) {
  // Taken from the model's summary and not recounted from the index, so that the line agrees with
  // what the run printed.
  const ReportSummary& s = page.model.summary;
  page << "<p class=\"note\">Summary: ";
  if (page.model.mode == ReportMode::DUMP) {
    page << s.dumped << " images dumped</p>\n";
    return;
  }
  page << s.images << " images, " << s.identified << " identified, ";
  if (page.model.mode == ReportMode::DRY_RUN) {
    page << "would move " << s.moved_to_ren << " to ren/, " << s.moved_to_dupes
         << " to dupes/, would rename " << s.renamed_in_place << " in place, ";
  } else {
    page << s.moved_to_ren << " moved to ren/, " << s.moved_to_dupes << " to dupes/, "
         << s.renamed_in_place << " renamed in place, ";
  }
  page << s.not_in_datfile << " not in the datfile; " << s.records_held << " of " << s.records
       << " records held</p>\n";
}

void header(Page& page) {
  const CollectionModel& m = page.model;
  page << "<header>\n<h1>Collection report</h1>\n<p class=\"meta\">";
  page.text(m.tool_version) << " &middot; " << mode_words(m.mode);
  const std::string_view version = shown_version(m.version_text);
  // The parentheses are needed: the dot binds tighter than <<, so without them text() would be
  // called on the string literal.
  if (!version.empty()) (page << " &middot; datfile ").text(version);
  if (!m.base_directory.empty()) (page << " &middot; ").text(m.base_directory);
  page << "</p>\n";
  if (m.stopped) {
    page << "<p class=\"warn\">The run stopped before its end";
    if (!m.stop_reason.empty()) (page << " (").text(m.stop_reason) << ")";
    page << ": the images it did not reach are not in this report.</p>\n";
  }
  figures(page);
  completion_bar(page);
  summary_line(page);
  page << "</header>\n";
}

// The images of each section, in run order.
struct Sections {
  // Indexes into the model's images. One image can stand in several lists: a damaged image that
  // matched no record is in both `unknown` and `damaged`.
  std::vector<size_t> unknown, left, duplicates, damaged, empty, unopenable, dumped;
};

// Goes through the images once, so each list keeps the run order. The state puts an image into at
// most one list; the two tests after the switch are independent of it.
Sections sort_images(const Page& page) {
  Sections s;
  const std::vector<ReportImage>& images = page.model.images;
  for (size_t i = 0; i < images.size(); ++i) {
    switch (image_state(page.model, images[i])) {
      case ImageState::UNKNOWN:
        s.unknown.push_back(i);
        break;
      case ImageState::EMPTY:
        s.empty.push_back(i);
        break;
      case ImageState::UNOPENABLE:
        s.unopenable.push_back(i);
        break;
      case ImageState::DUMPED:
        s.dumped.push_back(i);
        break;
      case ImageState::IDENTIFIED:
        // An identified image that was moved, or that the run never meant to move, gets no entry
        // for its state.
        if (images[i].placement == Placement::LEFT) s.left.push_back(i);
        break;
    }
    if (page.index.duplicate[i]) s.duplicates.push_back(i);
    if (images[i].damaged) s.damaged.push_back(i);
  }
  return s;
}

// The links follow the order of the sections on the page. Each is left out under the same
// condition under which its section is, so none leads nowhere; the ids must match those the
// sections write.
void nav(Page& page, const Sections& s) {
  page << "<nav>";
  const auto link = [&](const char* id, const char* name, size_t count) {
    if (count == 0) return;
    page << "<a href=\"#" << id << "\">" << name << " (" << count << ")</a>";
  };
  if (!page.model.records.empty()) page << "<a href=\"#charts\">Charts</a>";
  link("records", "Records", page.model.records.size());
  link("dumped", "Images", s.dumped.size());
  link("unknown", "Unknown", s.unknown.size());
  link("left", "Left in place", s.left.size());
  link("dupes", "Duplicates", s.duplicates.size());
  link("damaged", "Damaged", s.damaged.size());
  link("empty", "Empty", s.empty.size());
  link("unopenable", "Could not be opened", s.unopenable.size());
  if (!page.model.records.empty()) page << "<a href=\"#totals\">Totals</a>";
  page << "</nav>\n";
}

// The year of a chart bar or a totals row.
void year_label(Page& page, unsigned year) {
  // 0 marks records without a date, which form a group of their own.
  if (year == 0) {
    page << "none";
  } else {
    page << year;
  }
}

// The step between the four grid lines of a chart whose largest bar is `most`: 1, 2 or 5 times
// a power of ten, so that the lines are labelled with round numbers.
unsigned axis_step(unsigned most) {
  // Tries 1, 2, 5, 10, 20, 50 and so on, and takes the first step whose fourfold reaches `most`.
  // For 37 the step 5 reaches only 20, while 10 reaches 40, so the lines stand at 0, 10, 20, 30
  // and 40.
  for (unsigned scale = 1;; scale *= 10) {
    for (const unsigned step : {scale, 2 * scale, 5 * scale}) {
      // Multiplied in 64 bits, so that a large step cannot wrap and look too small.
      if (uint64_t{step} * 4 >= most) return step;
    }
    if (scale > 100000000) return 1000000000;
  }
}

// Held and missing records per year, as stacked bars (held at the foot).
void year_chart(Page& page) {
  // A copy, because the selection below reorders and cuts the list, while the totals table still
  // needs all the years in their order.
  std::vector<GroupTotal> years = page.totals.years;
  // The subtraction is made only when there are too many years, as the unsigned result would wrap
  // otherwise. 75 years leave out 15.
  const size_t left_out = years.size() > YEAR_BARS ? years.size() - YEAR_BARS : 0;
  if (left_out != 0) {
    // Largest first for the cut. The sort is stable and the years arrive ascending, so among dates
    // with equally many records the earlier ones stay.
    std::stable_sort(years.begin(), years.end(),
                     [](const GroupTotal& a, const GroupTotal& b) { return a.total > b.total; });
    years.resize(YEAR_BARS);
    // Back into ascending years, the order in which the bars are drawn.
    std::sort(years.begin(), years.end(),
              [](const GroupTotal& a, const GroupTotal& b) { return a.year < b.year; });
  }
  // Starts at 1, so that the top of the axis, by which the bar heights are divided, is never 0.
  unsigned most = 1;
  for (const GroupTotal& y : years) most = std::max(most, y.total);
  const unsigned top = 4 * axis_step(most);
  const unsigned n = static_cast<unsigned>(years.size());
  // Past 24 bars the labels no longer fit side by side; they are turned, and the drawing gets 46
  // units below the plot where 24 do otherwise.
  const bool slanted = n > 24;
  constexpr unsigned WIDTH = 1000, AXIS = 48, TOP = 10, PLOT = 180;
  const unsigned height = TOP + PLOT + (slanted ? 46 : 24);
  // Each year gets an equal slot and its bar three quarters of it. 60 years give slots of 952 / 60
  // = 15 and bars of 11; a single year would give a bar of 714, which is held to 48.
  const unsigned slot = (WIDTH - AXIS) / std::max(n, 1U);
  const unsigned bar = std::clamp(slot * 3 / 4, 1U, 48U);
  page << "<h2 id=\"charts\">Held and missing records per year</h2>\n<svg viewBox=\"0 0 " << WIDTH
       << " " << height << "\" role=\"img\" aria-label=\"Held and missing records per year\">\n";
  // Five lines from the foot (k = 0, y = 190) to the top (k = 4, y = 10), since y grows downwards
  // in SVG. The top value is a multiple of 4, so the labels are exact.
  for (unsigned k = 0; k <= 4; ++k) {
    const unsigned y = TOP + PLOT - PLOT * k / 4;
    page << "<line class=\"ax\" x1=\"" << AXIS << "\" x2=\"" << WIDTH << "\" y1=\"" << y
         << "\" y2=\"" << y << "\"/><text class=\"t\" x=\"" << AXIS - 6 << "\" y=\"" << y + 4
         << "\" text-anchor=\"end\">" << top * k / 4 << "</text>\n";
  }
  for (unsigned j = 0; j < n; ++j) {
    const GroupTotal& y = years[j];
    // Half of the slot's spare width goes before the bar: with a slot of 15 and a bar of 11 the
    // first bar starts at 48 + 2 = 50.
    const unsigned x = AXIS + slot * j + (slot - bar) / 2;
    // Multiplied before dividing, or the whole-number division would give 0 for most bars. With a
    // top of 40, a total of 37 gives a height of 166 and 20 held give 90. The held bar is drawn
    // over the bar of the total, so what remains visible above it is the missing part.
    const unsigned all = PLOT * y.total / top;
    const unsigned held = PLOT * y.held / top;
    page << "<g><title>";
    year_label(page, y.year);
    page << ": " << y.held << " of " << y.total << " held</title><rect class=\"m\" x=\"" << x
         << "\" y=\"" << TOP + PLOT - all << "\" width=\"" << bar << "\" height=\"" << all
         << "\"/><rect class=\"h\" x=\"" << x << "\" y=\"" << TOP + PLOT - held << "\" width=\""
         << bar << "\" height=\"" << held << "\"/></g>";
    // The label's anchor, centred below the bar. A slanted label turns about this point and ends
    // there, so that it runs down to the left and still points at its bar.
    const unsigned cx = x + bar / 2, ty = TOP + PLOT + 15;
    page << "<text x=\"" << cx << "\" y=\"" << ty << "\" text-anchor=\""
         << (slanted ? "end" : "middle") << "\"";
    if (slanted) page << " transform=\"rotate(-60 " << cx << " " << ty << ")\"";
    page << ">";
    year_label(page, y.year);
    page << "</text>\n";
  }
  page << "</svg>\n<p class=\"legend\"><span><i class=\"h\"></i>held</span>"
          "<span><i class=\"m\"></i>missing</span>";
  if (left_out != 0) {
    page << " The " << left_out << " dates with the fewest records are left out; the totals "
         << "below list them.";
  }
  page << "</p>\n";
}

// The largest publishers, the most complete first.
void publisher_chart(Page& page) {
  // Copies the head of the list, which comes largest first; the minimum keeps the range inside a
  // shorter list.
  std::vector<GroupTotal> top(
      page.totals.publishers.begin(),
      page.totals.publishers.begin() +
          static_cast<std::ptrdiff_t>(std::min(CHART_PUBLISHERS, page.totals.publishers.size())));
  // Stable, so that publishers with the same share keep their order by size: 50 of 100 stays ahead
  // of 5 of 10.
  std::stable_sort(top.begin(), top.end(), [](const GroupTotal& a, const GroupTotal& b) {
    return permille(a.held, a.total) > permille(b.held, b.total);
  });
  // In units of the drawing's width of 1000: names end before 250, bars run from 250 to 810, and
  // the figures have the rest.
  constexpr unsigned ROW = 24, LABEL = 250, BAR = 560;
  const unsigned n = static_cast<unsigned>(top.size());
  page << "<h2>The " << n << " largest publishers by completion</h2>\n<svg viewBox=\"0 0 1000 "
       << n * ROW + 4 << "\" role=\"img\" aria-label=\"The largest publishers by completion\">\n";
  for (unsigned j = 0; j < n; ++j) {
    const GroupTotal& p = top[j];
    const unsigned y = j * ROW + 4;
    page << "<g><title>";
    page.text(p.name.empty() ? std::string_view("(no publisher)") : std::string_view(p.name));
    page << "</title><text x=\"" << LABEL - 10 << "\" y=\"" << y + 14 << "\" text-anchor=\"end\">";
    // The label is cut to fit its room; the title element above holds the full name, which a
    // browser shows on hovering.
    shortened(page, p.name.empty() ? std::string_view("(no publisher)") : p.name, 34);
    page << "</text><rect class=\"m\" x=\"" << LABEL << "\" y=\"" << y << "\" width=\"" << BAR
         << "\" height=\"18\"/><rect class=\"h\" x=\"" << LABEL << "\" y=\"" << y << "\" width=\""
         << BAR * p.held / std::max(p.total, 1U) << "\" height=\"18\"/><text x=\""
         << LABEL + BAR + 10 << "\" y=\"" << y + 14 << "\">" << p.held << " of " << p.total << " (";
    page.tenths(permille(p.held, p.total)) << "%)</text></g>\n";
  }
  page << "</svg>\n";
}

void charts(Page& page) {
  if (page.model.records.empty()) return;
  year_chart(page);
  publisher_chart(page);
}

const char* left_words(LeftReason reason) {
  switch (reason) {
    case LeftReason::NONE:
      return "left in place";
    case LeftReason::NAME_REFUSED:
      return "the title cannot be a file name";
    case LeftReason::NAME_TAKEN:
      return "every name tried is taken";
    case LeftReason::CANNOT_CREATE:
      return "its ren/ or dupes/ cannot be made";
    case LeftReason::CANNOT_MOVE:
      return "the move failed";
    case LeftReason::OLD_FINGERPRINT:
      return "matched only by the old fingerprint of an unextracted member, and a further copy "
             "of such a match is never sent to dupes/";
    case LeftReason::STOPPED:
      return "the run stopped before this move";
    case LeftReason::OWN_COPY:
      return "it is the record's own copy, renamed in its own directory by an earlier run";
    case LeftReason::OUTSIDE:
      return "it lies outside this collection";
  }
  return "";
}

// The detail is the system's text, so it goes through text() and not out as markup.
void why_left(Page& page, const ReportImage& image) {
  page << left_words(image.left_reason);
  if (!image.left_detail.empty()) (page << " (").text(image.left_detail) << ")";
}

// Where an image was and went, in a few words.
void whereabouts(Page& page, const ReportImage& image) {
  // An empty new path means that the image stays, so no arrow is written. In a dry run the path
  // after the arrow is the planned one.
  page.text(image.path);
  if (!image.new_path.empty()) (page << ARROW).text(image.new_path);
  if (image.placement == Placement::LEFT) page << " (left in place)";
}

// Writes nine cells in the order of the headings in records_table. The style sheet addresses them
// by position and the script reads the number and the title as cells 0 and 1, so a change of order
// has to be made in all three places.
void record_row(Page& page, size_t r) {
  const ReportRecord& record = page.model.records[r];
  const std::vector<size_t>& images = page.index.images_of[r];
  const char kind = record.status == RecordStatus::HELD_BEFORE ? 'h'
                    : record.status == RecordStatus::FOUND     ? 'f'
                                                               : 'm';
  // The status letter must come first, because the script reads it as the first character of the
  // class. The "d" for duplicates follows after a space, and only that space makes the quotes
  // necessary.
  if (page.index.has_duplicates[r]) {
    page << "<tr class=\"" << std::string_view(&kind, 1) << " d\">";
  } else {
    page << "<tr class=" << std::string_view(&kind, 1) << ">";
  }
  page << "<td>" << record.number << "<td>";
  page.text(record.title) << "<td>";
  page.text(record.publisher) << "<td>";
  // The cell stays empty without a date; the script then sorts it below every year.
  if (record.date != 0) page << record.date;
  page << "<td>";
  page.text(record.crack_a) << "<td>";
  page.text(record.crack_b) << "<td>" << record.crc_count << "<td>"
                            << (kind == 'h'   ? "held"
                                : kind == 'f' ? "found"
                                              : "missing")
                            << "<td>";
  // Only the first image in run order is named and the others are counted: three images give ", +2
  // more". A record held before may have no image in this run, which leaves the cell empty.
  if (!images.empty()) whereabouts(page, page.model.images[images.front()]);
  if (images.size() > 1) page << ", +" << images.size() - 1 << " more";
  page << "\n";
}

// A part of a long table the browser lays out only when it comes into view (content-visibility
// in the style sheet): a table of 65,535 rows laid out whole takes seconds to load, in parts
// well under one. Until then the part takes the height of `rows` rows of one line.
void part_open(Page& page, size_t rows) {
  // A full part of 500 rows reserves 500 * 34 = 17,000 pixels. With "auto" the browser uses the
  // real height once it has laid the part out. The caller closes the div.
  page << "<div class=\"rc\" style=\"contain-intrinsic-size:auto " << rows * ROW_HEIGHT << "px\">";
}

void records_table(Page& page) {
  const size_t records = page.model.records.size();
  if (records == 0) return;
  // The controls start hidden and the script reveals them, so a page whose script does not run
  // shows no dead controls. The ids q, st, shown, controls and rt are the ones the script looks
  // up.
  page << "<h2 id=\"records\">Records</h2>\n"
       << "<div id=\"controls\" class=\"controls\" hidden><label>Filter "
          "<input id=\"q\" type=\"search\" placeholder=\"title, publisher, group, file\"></label>"
          "<label>Show <select id=\"st\"><option value=\"\">all records"
          "<option value=\"held\">held<option value=\"found\">found by this run"
          "<option value=\"missing\">missing<option value=\"dup\">with duplicates</select>"
          "</label><span id=\"shown\"></span><span class=\"note\">Click a heading to sort."
          "</span></div>\n"
       // The heading is a table of its own, over the parts, each a table of TABLE_PART rows.
       << "<div id=\"rt\" class=\"rt\">\n<table class=\"rh\"><thead><tr><th class=\"num\">No."
          "<th>Title<th>Publisher<th class=\"num\">Date<th>Crack<th>Group<th class=\"num\">CRCs"
          "<th>Status<th>Image</thead></table>\n";
  // 1200 records make parts of 500, 500 and 200. Only the last may be shorter, because the script
  // takes the first part's length for all when it deals out sorted rows. Since each part is a
  // separate table, the columns line up only through the fixed widths in the style sheet.
  for (size_t first = 0; first < records; first += TABLE_PART) {
    const size_t end = std::min(records, first + TABLE_PART);
    part_open(page, end - first);
    page << "<table><tbody>\n";
    for (size_t r = first; r < end; ++r) record_row(page, r);
    page << "</tbody></table></div>\n";
  }
  page << "</div>\n";
}

// A section of images as a table: at most HTML_LIST_LIMIT rows.
void image_section(Page& page, const char* id, const char* heading, const char* intro,
                   const std::vector<size_t>& images, const char* columns,
                   const std::function<void(const ReportImage&, size_t)>& row) {
  // No heading either, just as nav() writes no link for an empty list.
  if (images.empty()) return;
  page << "<h2 id=\"" << id << "\">" << heading << " (" << images.size() << ")</h2>\n";
  if (intro != nullptr) page << "<p class=\"note\">" << intro << "</p>\n";
  const size_t shown = std::min(images.size(), HTML_LIST_LIMIT);
  // One row more than the images, for the heading that is part of this table.
  part_open(page, shown + 1);
  page << "<table><thead><tr>" << columns << "</thead>\n<tbody>\n";
  for (size_t k = 0; k < shown; ++k) {
    // The first cell is opened here; `row` fills it and opens the further cells itself, as many as
    // `columns` has headings. It gets the image and its index in the model, by which the report
    // index is looked up.
    page << "<tr><td>";
    row(page.model.images[images[k]], images[k]);
    page << "\n";
  }
  page << "</tbody></table></div>\n";
  // The heading gives the full count, so a cut list has to say that it was cut.
  if (shown < images.size()) {
    page << "<p class=\"note\">The first " << shown << " of " << images.size()
         << " are listed here; a report written as .csv or .json lists every image.</p>\n";
  }
}

void record_cell(Page& page, size_t image) {
  const size_t r = page.index.record_of[image];
  // The image may name a record that the model does not list: then its bare number is shown
  // without a title. Number 0 means no match and leaves the cell empty.
  if (r == NO_RECORD) {
    const unsigned number = page.model.images[image].record;
    if (number != 0) page << number;
    return;
  }
  const ReportRecord& record = page.model.records[r];
  page << record.number << " ";
  page.text(record.title);
}

void messages_cell(Page& page, const ReportImage& image) {
  for (size_t k = 0; k < image.messages.size(); ++k) {
    if (k != 0) page << "<br>";
    page.text(image.messages[k]);
  }
}

// Fills the opened cell and adds two more, for the headings Image, Files and Datfile line that the
// dumped and the unknown section share.
void dump_line_cells(Page& page, const ReportImage& image) {
  page.text(image.path) << "<td class=\"num\">" << image.file_count << "<td><code>";
  page.text(image.dump_line) << "</code>";
}

// The row functions capture by reference, which holds because image_section calls them before it
// returns and keeps none of them.
void image_sections(Page& page, const Sections& s) {
  image_section(page, "dumped", "Images", "Each with its datfile line as the dump wrote it.",
                s.dumped, "<th>Image<th class=\"num\">Files<th>Datfile line",
                [&](const ReportImage& image, size_t) { dump_line_cells(page, image); });
  image_section(page, "unknown", "Images that matched no record",
                "Their datfile lines, as a dump writes them, can go into the datfile: fill in "
                "the title and the other fields, keep the count and the CRCs.",
                s.unknown, "<th>Image<th class=\"num\">Files<th>Datfile line",
                [&](const ReportImage& image, size_t) { dump_line_cells(page, image); });
  image_section(page, "left", "Identified images left in place", nullptr, s.left,
                "<th>Image<th>Record<th>Why", [&](const ReportImage& image, size_t i) {
                  page.text(image.path) << "<td>";
                  record_cell(page, i);
                  page << "<td>";
                  why_left(page, image);
                });
  image_section(page, "dupes", "Duplicates",
                "Further copies of a record: into dupes/ in a rename run.", s.duplicates,
                "<th>Image<th>Record", [&](const ReportImage& image, size_t i) {
                  // Unlike most sections this one shows the new path as well, since a duplicate
                  // may have been moved.
                  whereabouts(page, image);
                  page << "<td>";
                  record_cell(page, i);
                });
  image_section(page, "damaged", "Damaged images",
                "A reader reported damage: each is known by one CRC of the whole file.", s.damaged,
                "<th>Image<th>Record<th>Messages", [&](const ReportImage& image, size_t i) {
                  page.text(image.path) << "<td>";
                  record_cell(page, i);
                  page << "<td>";
                  messages_cell(page, image);
                });
  // Shared by the two sections whose images have no fingerprint to look up, and so no record
  // column.
  const auto path_and_messages = [&](const ReportImage& image, size_t) {
    page.text(image.path) << "<td>";
    messages_cell(page, image);
  };
  image_section(page, "empty", "Empty images", "They hold no file: neither dumped nor identified.",
                s.empty, "<th>Image<th>Messages", path_and_messages);
  image_section(page, "unopenable", "Images that could not be opened", nullptr, s.unopenable,
                "<th>Image<th>Messages", path_and_messages);
}

// `years` decides whether a row is labelled by its year or by its name, and `none` stands in for
// an empty name, so the year table can pass an empty text for it. The table sits in a details
// element and is closed until the reader opens it.
void totals_table(Page& page, const char* title, const char* column,
                  const std::vector<GroupTotal>& rows, bool years, const char* none) {
  page << "<details><summary>" << title << " (" << rows.size() << ")</summary>\n"
       << "<table><thead><tr><th>" << column
       << "<th class=\"num\">Held<th class=\"num\">Records<th class=\"num\">Held %</thead>\n"
          "<tbody>\n";
  // The rows are taken in the order given; nothing is sorted here.
  const size_t shown = std::min(rows.size(), TOTALS_LIMIT);
  for (size_t k = 0; k < shown; ++k) {
    const GroupTotal& g = rows[k];
    page << "<tr><td>";
    if (years) {
      year_label(page, g.year);
    } else if (g.name.empty()) {
      page << none;
    } else {
      page.text(g.name);
    }
    page << "<td class=\"num\">" << g.held << "<td class=\"num\">" << g.total
         << "<td class=\"num\">";
    // Rounded down, so 999 of 1000 gives 99.9 and only a complete group reaches 100.0.
    page.tenths(permille(g.held, g.total)) << "\n";
  }
  page << "</tbody></table>\n";
  if (shown < rows.size()) {
    page << "<p class=\"note\">The " << shown << " largest of " << rows.size()
         << "; a report written as .json lists them all.</p>\n";
  }
  page << "</details>\n";
}

void totals(Page& page) {
  // The same condition as for the link in nav().
  if (page.model.records.empty()) return;
  page << "<h2 id=\"totals\">Totals</h2>\n";
  totals_table(page, "Per year", "Year", page.totals.years, true, "");
  totals_table(page, "Per publisher", "Publisher", page.totals.publishers, false, "(no publisher)");
  totals_table(page, "Per cracker group, the second crack text", "Group", page.totals.groups, false,
               "(no group)");
}

}  // namespace

std::string write_html(const CollectionModel& model) {
  // The index, the totals and the text are made before the Page, which only refers to them.
  const ReportIndex index = index_report(model);
  const GroupTotals group = group_totals(model);
  std::string out;
  // A fixed share for the style sheet, the script and the frame, then a guess per record and per
  // image. It only saves reallocations; the text may grow past it.
  out.reserve(size_t{32} * 1024 + 120 * model.records.size() + 16 * model.images.size());
  Page page{model, index, group, out};
  // Sorted before anything is written, because nav() needs the counts at the top of the page and
  // image_sections() uses the same lists further down.
  const Sections sections = sort_images(page);
  head(page);
  header(page);
  nav(page, sections);
  charts(page);
  records_table(page);
  image_sections(page, sections);
  totals(page);
  // The script comes last because it runs as soon as it is read and looks up the table, the
  // controls and this element at once; placed earlier it would not find them.
  page << "<pre id=\"selftest\" hidden></pre>\n<script>" << HTML_SCRIPT
       << "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace quindle
