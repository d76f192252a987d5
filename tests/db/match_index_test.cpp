// The index behind find_match against the linear scan in record order, on random datfiles
// full of equal and near-equal records.
#include "db/match_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db/datfile.h"
#include "db/identify.h"
#include "support/console_capture.h"
#include "support/dat_builders.h"

namespace quindle::test {
namespace {

TEST(MatchIndex, FindsWhatTheLinearScanFinds) {
  std::mt19937 rng(7);
  // Few distinct values, short lists: many records share a list, or differ in one value or
  // in their length only.
  const uint32_t values[] = {1, 2, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  auto random_list = [&](size_t max_length) {
    std::vector<uint32_t> list(rng() % (max_length + 1));
    for (auto& v : list) v = values[rng() % 6];
    return list;
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::vector<DatLine> lines;
    const size_t records = 1 + rng() % 400;
    for (size_t i = 0; i < records; ++i) {
      DatLine line{"R" + std::to_string(i), "", "", "", "", random_list(4)};
      if (line.crcs.empty()) line.crcs.push_back(values[rng() % 6]);
      lines.push_back(line);
    }
    DbDir scratch;
    // Every other round the last line lacks its line feed, so the last record stored does not
    // take part and must not be found.
    std::string text = datfile(kVersion, lines);
    if (round % 2 == 1) text.pop_back();
    scratch.dir().write("C64.dat", text);
    {
      ConsoleCapture out(Stream::OUT);
      (void)LoadDat(db());
    }
    // Held records still match.
    for (unsigned i = 1; i < db().count; i += 3) db().records[i].have = 1;
    for (int probe = 0; probe < 300; ++probe) {
      std::vector<uint32_t> fingerprint = random_list(5);
      if (fingerprint.empty()) continue;
      std::vector<uint32_t> sorted = fingerprint;
      std::sort(sorted.begin(), sorted.end());
      const DatRecord* linear = find_linear(db(), sorted);
      ASSERT_EQ(find_match(db(), fingerprint), linear);
      ASSERT_EQ(fingerprint, sorted);
    }
    for (auto& r : db().records) r.have = 0;
    reset_database();
  }
}

TEST(MatchIndex, ReleasedDatabaseFindsNothing) {
  DbDir scratch;
  scratch.dir().write("C64.dat",
                      datfile(kVersion, {{"A", "", "", "", "", {1}}, {"B", "", "", "", "", {2}}}));
  {
    ConsoleCapture out(Stream::OUT);
    (void)LoadDat(db());
  }
  std::vector<uint32_t> one = {1};
  EXPECT_EQ(find_match(db(), one), &db().records[1]);
  reset_database();  // the table goes without the index
  EXPECT_EQ(find_match(db(), one), nullptr);
}

}  // namespace
}  // namespace quindle::test
