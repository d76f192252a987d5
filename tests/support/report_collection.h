// A collection with an image of every kind the collection report tells apart, and the report
// model a rename run in it (quindle -cc -r) gives: held before with a further copy into dupes/,
// found into ren/, renamed in place after a name collision, left in place (a title with '/'), a
// record with two copies, a missing one, one held before without an image, a record without
// CRCs (never listed), and images unknown, damaged, empty and unopenable.
#pragma once

#include <string>

#include "report/collection_model.h"
#include "support/e2e.h"

namespace quindle::test {

void write_report_collection(const TempDir& dir);

// The model of `quindle -cc -r` in `dir` once written there: paths as quindle composes them
// on this platform, messages with the directory as the run prints it.
CollectionModel report_collection_model(const TempDir& dir);

// The images of the collection, the records' numbers they match and the figures of the rename
// run's summary line.
RunTally report_collection_tally();

}  // namespace quindle::test
