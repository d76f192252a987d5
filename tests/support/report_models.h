// Collection report models made in code: a small rename run with one image of every kind, one
// with hostile texts, and large pseudo-random collections for the size and speed checks.
#pragma once

#include <cstdint>
#include <string>

#include "report/collection_model.h"

namespace quindle::test {

// A rename run over seven records: held before (one with a further copy into dupes/, one without
// an image), found into ren/, found but renamed in place after a collision, found but left in
// place (a title with '/'), found with a second copy, missing; and images unknown, damaged
// (unknown), damaged (identified), empty and unopenable. Its summary figures are those the run
// would print.
CollectionModel scripted_report_model();

// Records and images whose texts hold what breaks markup, tables and strings: <, &, quotes,
// commas, line breaks, control bytes, bytes 80 to FF, a formula, blanks at the ends, a title of
// 101 characters, a publisher of 31.
CollectionModel hostile_report_model();

// A rename run of `records` records and `images` images (9% of them of a record, some of those
// further copies; most of the rest matching no record, and some damaged, empty or unopenable),
// with publishers, groups and years spread as in a real datfile. The same numbers give the same
// model.
CollectionModel large_report_model(unsigned records, unsigned images, uint32_t seed = 1);

// What tests/report/read_reports.py prints for the CSV, JSON and HTML reports of `model`: per
// row of each, the record's number, title and publisher (as the hex of their bytes) and status,
// the image's path, state, placement and record; the JSON summary's figures.
std::string python_reading(const CollectionModel& model);

}  // namespace quindle::test
