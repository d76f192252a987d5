// The collection report in its three forms, each made whole in memory from the model, so that
// the caller can write it in one step (a temporary file that then replaces the target) and never
// leaves a partial report. The bytes depend on the model alone: the same on every platform.
#pragma once

#include <string>
#include <string_view>

#include "report/collection_model.h"

namespace quindle {

enum class ReportFormat : uint8_t { NONE, HTML, CSV, JSON };

// The format a report path asks for, by the extension of its last component (the text after
// its last '.', behind the last '/' or '\'), in any ASCII letter case: ".html" and ".htm" for
// HTML, ".csv", ".json"; anything else (no extension included) is NONE.
[[nodiscard]] ReportFormat report_format_of(std::string_view path);

// One self-contained page (UTF-8, lines ending in LF): the totals with a completion bar, charts
// of held and missing records per year and of the largest publishers, the table of all records
// (sortable and filterable where script runs; in number order without it), and the unknown,
// damaged, duplicate, empty and unopenable images, each section listing at most
// HTML_LIST_LIMIT images and saying how many more the CSV and JSON reports hold. Opening it
// with "#selftest" at the end of its address runs a check of its own controls, which writes its
// result into the element with the id "selftest".
[[nodiscard]] std::string write_html(const CollectionModel& model);
inline constexpr size_t HTML_LIST_LIMIT = 1000;

// RFC 4180: a header row, then one row per record (kind "record", in number order) and one per
// image (kind "image", in run order), each ending in CR LF; a field holding a comma, a quote, a
// line break or a leading or trailing blank is quoted, its quotes doubled. Texts are UTF-8 as
// text_encoding.h shows them; one that begins with =, +, - or @ gets a ' in front, so that a
// spreadsheet shows it instead of evaluating it. The columns, in order (empty where they do not
// apply to the row's kind):
//   kind         "record" or "image"
//   number       the record's number; for an image, the number of the record it matched
//   title, publisher, crack_a, crack_b, date (0: none), crc_count    the record's fields
//   status       record: "held-before", "found", "missing"; image: "identified", "unknown",
//                "dumped", "empty", "unopenable"
//   images       record: how many images of the run matched it
//   duplicate    record: "yes" when one of them is a further copy; image: "yes" for a further
//                copy (into dupes/, or one the run would have sent there), else "no"
//   path         image: before the run
//   new_path     image: after the run (a dry run: where it would go); empty when it stays
//   placement    image: "none", "ren", "dupes", "here" (renamed in its own directory), "left"
//   reason       image left in place: "name-refused", "name-taken", "cannot-create",
//                "cannot-move", "old-fingerprint", "stopped", with ": " and the system's reason
//                where there is one
//   old_fingerprint  image: "yes" when only the old second fingerprint matched it
//   files        image: the file count
//   damaged      image: "yes" when a reader reported damage
//   fingerprint  image: the CRCs in the order the image yields them, eight hexadecimal digits
//                each, separated by blanks
//   dump_line    image: its datfile line as a dump writes it
//   messages     image: what the run printed about it, one line each, separated by LF
[[nodiscard]] std::string write_csv(const CollectionModel& model);

// One JSON object (UTF-8, one record or image per line): "format_version" (REPORT_FORMAT_VERSION),
// "tool", "mode", "version_text", "base_directory", "stopped", "stop_reason", "summary" (the
// summary line's figures), "records_by_status", "images_by_state", "totals" (per publisher,
// year and group), "records" and "images"; the members are described in the manual page.
[[nodiscard]] std::string write_json(const CollectionModel& model);
inline constexpr unsigned REPORT_FORMAT_VERSION = 1;

}  // namespace quindle
