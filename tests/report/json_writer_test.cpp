// The JSON report: exact bytes for a scripted run, read back with a strict RFC 8259 reader it
// holds the model's figures and links, and every text comes back byte for byte.
#include <gtest/gtest.h>

#include "report/report_writers.h"
#include "support/report_models.h"
#include "support/report_readers.h"

namespace quindle::test {
namespace {

// A parse error is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value. The caller then goes on with a default JsonValue, so the parser's message comes first
// in the output and failed comparisons may follow it.
JsonValue read_json(const std::string& text) {
  std::string error;
  std::optional<JsonValue> value = parse_json(text, &error);
  EXPECT_TRUE(value) << error;
  return value ? *value : JsonValue{};
}

// This test pins the layout, the member order and the spelling of every name, which the tests that
// read the report back do not see. Each top-level member and each entry of a list stands on its
// own line, and a line feed follows the last brace.
TEST(JsonReport, ScriptedRunByteForByte) {
  // The raw string needs its json delimiter: the tool text ends in )" and would close a plain raw
  // string early. The \n in version_text is a backslash and an n here, which is the JSON escape
  // and not a line feed. Numbers under a record's "images" are positions in the image list counted
  // from 0: record 7 lists 4 and 5, and both of those images name record 7. An image without a
  // record has null there, not 0.
  const std::string expected =
      R"json({
"format_version":1,
"tool":"quindle 1.3 (v1.3g)",
"mode":"rename",
"version_text":"C64 1.34\n",
"base_directory":"/home/c64/games/",
"stopped":false,
"stop_reason":"",
"summary":{"images":10,"identified":6,"moved_to_ren":2,"moved_to_dupes":2,"renamed_in_place":1,"not_in_datfile":2,"records_held":6,"records":7,"dumped":0},
"records_by_status":{"held_before":2,"found":4,"missing":1,"with_duplicates":2},
"images_by_state":{"identified":6,"unknown":2,"dumped":0,"empty":1,"unopenable":1,"damaged":1,"duplicates":2},
"totals":{"publishers":[
{"name":"Ocean","held":3,"total":3},
{"name":"Firebird","held":2,"total":2},
{"name":"","held":0,"total":1},
{"name":"Hewson","held":1,"total":1}
],"years":[
{"year":0,"held":0,"total":1},
{"year":1985,"held":2,"total":2},
{"year":1986,"held":2,"total":2},
{"year":1987,"held":2,"total":2}
],"groups":[
{"name":"","held":2,"total":3},
{"name":"Crew","held":3,"total":3},
{"name":"Beta","held":1,"total":1}
]},
"records":[
{"number":1,"title":"Alpha","publisher":"Ocean","crack_a":"1541","crack_b":"Beta","date":1985,"crc_count":3,"status":"held-before","duplicate":true,"images":[0]},
{"number":2,"title":"Bravo","publisher":"Ocean","crack_a":"","crack_b":"Crew","date":1986,"crc_count":1,"status":"found","duplicate":false,"images":[1]},
{"number":3,"title":"Charlie","publisher":"Firebird","crack_a":"","crack_b":"","date":1986,"crc_count":2,"status":"found","duplicate":false,"images":[2]},
{"number":4,"title":"Delta/Echo","publisher":"Firebird","crack_a":"","crack_b":"","date":1987,"crc_count":1,"status":"found","duplicate":false,"images":[3]},
{"number":5,"title":"Foxtrot","publisher":"","crack_a":"","crack_b":"","date":0,"crc_count":1,"status":"missing","duplicate":false,"images":[]},
{"number":6,"title":"Golf","publisher":"Ocean","crack_a":"","crack_b":"Crew","date":1985,"crc_count":1,"status":"held-before","duplicate":false,"images":[]},
{"number":7,"title":"Hotel","publisher":"Hewson","crack_a":"ACE","crack_b":"Crew","date":1987,"crc_count":1,"status":"found","duplicate":true,"images":[4,5]}
],
"images":[
{"path":"alpha.d64","new_path":"dupes/Alpha (Beta).d64","state":"identified","record":1,"old_fingerprint":false,"duplicate":true,"placement":"dupes","reason":"","reason_detail":"","files":3,"fingerprint":["11111111","22222222","33333333"],"damaged":false,"messages":[],"dump_line":""},
{"path":"bravo.d64","new_path":"ren/Bravo (Crew).d64","state":"identified","record":2,"old_fingerprint":false,"duplicate":false,"placement":"ren","reason":"","reason_detail":"","files":1,"fingerprint":["44444444"],"damaged":false,"messages":[],"dump_line":""},
{"path":"charlie.prg","new_path":"Charlie.prg","state":"identified","record":3,"old_fingerprint":false,"duplicate":false,"placement":"here","reason":"","reason_detail":"","files":2,"fingerprint":["55555555","66666666"],"damaged":false,"messages":[],"dump_line":""},
{"path":"delta.prg","new_path":"","state":"identified","record":4,"old_fingerprint":false,"duplicate":false,"placement":"left","reason":"name-refused","reason_detail":"","files":1,"fingerprint":["77777777"],"damaged":false,"messages":[],"dump_line":""},
{"path":"hotel.zip","new_path":"ren/Hotel (Crew).zip","state":"identified","record":7,"old_fingerprint":false,"duplicate":false,"placement":"ren","reason":"","reason_detail":"","files":1,"fingerprint":["88888888"],"damaged":false,"messages":[],"dump_line":""},
{"path":"hotel copy.zip","new_path":"dupes/Hotel (Crew).zip","state":"identified","record":7,"old_fingerprint":false,"duplicate":true,"placement":"dupes","reason":"","reason_detail":"","files":1,"fingerprint":["88888888"],"damaged":false,"messages":[],"dump_line":""},
{"path":"unknown.t64","new_path":"","state":"unknown","record":null,"old_fingerprint":false,"duplicate":false,"placement":"none","reason":"","reason_detail":"","files":2,"fingerprint":["0000ABCD","FFFFFFFF"],"damaged":false,"messages":[],"dump_line":"unknown.t64;;;;;002;0000ABCD;FFFFFFFF"},
{"path":"broken.d64","new_path":"","state":"unknown","record":null,"old_fingerprint":false,"duplicate":false,"placement":"none","reason":"","reason_detail":"","files":1,"fingerprint":["99999999"],"damaged":true,"messages":["Err: Bad T/S link, file is truncated"],"dump_line":"broken.d64;;;;;001;99999999"},
{"path":"empty.prg","new_path":"","state":"empty","record":null,"old_fingerprint":false,"duplicate":false,"placement":"none","reason":"","reason_detail":"","files":0,"fingerprint":[],"damaged":false,"messages":[],"dump_line":""},
{"path":"gone.d64","new_path":"","state":"unopenable","record":null,"old_fingerprint":false,"duplicate":false,"placement":"none","reason":"","reason_detail":"","files":0,"fingerprint":[],"damaged":false,"messages":["Err: Unable to open file /home/c64/games/gone.d64"],"dump_line":""}
]
}
)json";
  // The totals follow from the seven records. Publishers and groups are sorted by total, largest
  // first, with ties by name, so the empty name comes before Crew at 3 each; years ascend, with 0
  // for no date. Groups are counted by crack_b: records 3, 4 and 5 have none, which gives total 3,
  // and held 2 because record 5 is missing. The state counts 6 + 2 + 1 + 1 make up the 10 images;
  // damaged and duplicates overlap them. Record 6 is held although no image of this run belongs to
  // it.
  EXPECT_EQ(write_json(scripted_report_model()), expected);
}

TEST(JsonReport, ReadBackItHoldsTheModel) {
  // The expected values come from the model itself, so this test can use a model far larger than
  // one whose bytes could be written out by hand.
  const CollectionModel model = large_report_model(300, 2000);
  const JsonValue doc = read_json(write_json(model));
  EXPECT_EQ(doc["format_version"].number, REPORT_FORMAT_VERSION);
  // The references here and below point into doc, so doc must stay a named variable; indexing the
  // result of read_json directly would leave them dangling.
  const JsonValue& summary = doc["summary"];
  EXPECT_EQ(summary["images"].number, model.summary.images);
  EXPECT_EQ(summary["identified"].number, model.summary.identified);
  EXPECT_EQ(summary["moved_to_ren"].number, model.summary.moved_to_ren);
  EXPECT_EQ(summary["moved_to_dupes"].number, model.summary.moved_to_dupes);
  EXPECT_EQ(summary["renamed_in_place"].number, model.summary.renamed_in_place);
  EXPECT_EQ(summary["not_in_datfile"].number, model.summary.not_in_datfile);
  EXPECT_EQ(summary["records_held"].number, model.summary.records_held);
  EXPECT_EQ(summary["records"].number, model.summary.records);

  const JsonValue& records = doc["records"];
  const JsonValue& images = doc["images"];
  // The loops below use one index for both the model and the document, so a difference in length
  // has to end the test here.
  ASSERT_EQ(records.array.size(), model.records.size());
  ASSERT_EQ(images.array.size(), model.images.size());
  for (size_t r = 0; r < model.records.size(); ++r) {
    SCOPED_TRACE(r);
    const ReportRecord& expected = model.records[r];
    const JsonValue& record = records[r];
    EXPECT_EQ(record["number"].number, expected.number);
    // The report holds each byte of a text as the character with that number, so 0xE9 becomes
    // U+00E9. latin1() turns the characters back into bytes and gives no value if one lies above
    // U+00FF, in which case the comparison fails.
    EXPECT_EQ(record["title"].latin1(), expected.title);
    EXPECT_EQ(record["publisher"].latin1(), expected.publisher);
    EXPECT_EQ(record["crack_b"].latin1(), expected.crack_b);
    EXPECT_EQ(record["date"].number, expected.date);
    EXPECT_EQ(record["status"].string, status_name(expected.status));
    // Each image the record lists names the record back.
    for (const JsonValue& i : record["images"].array) {
      // The number comes from the report under test, so it is checked against the list before it
      // is used as an index.
      ASSERT_LT(static_cast<size_t>(i.number), images.array.size());
      EXPECT_EQ(images[static_cast<size_t>(i.number)]["record"].number, expected.number);
    }
  }
  // The loop above follows links from records to images only. This count takes the other side: an
  // image without a record holds null, so counting by kind finds just the linked ones, and they
  // must be as many as the summary calls identified.
  size_t linked = 0;
  for (size_t i = 0; i < model.images.size(); ++i) {
    const JsonValue& image = images[i];
    EXPECT_EQ(image["path"].latin1(), model.images[i].path);
    EXPECT_EQ(image["files"].number, model.images[i].file_count);
    // Only the number of CRCs is compared here; their eight-digit form is pinned by the scripted
    // report.
    EXPECT_EQ(image["fingerprint"].array.size(), model.images[i].fingerprint.size());
    if (image["record"].kind == JsonValue::Kind::NUMBER) ++linked;
  }
  EXPECT_EQ(linked, model.summary.identified);
}

TEST(JsonReport, EveryByteOfEveryTextComesBack) {
  const CollectionModel model = hostile_report_model();
  const std::string text = write_json(model);
  // Line feeds between members only: every control byte of a text is escaped.
  for (const char c : text) {
    ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
  }
  // Checked on the raw text, apart from the parser, so that a wrong encoding shows up under its
  // own name.
  ASSERT_TRUE(decode_utf8(text));
  const JsonValue doc = read_json(text);
  EXPECT_EQ(doc["tool"].latin1(), model.tool_version);
  EXPECT_EQ(doc["version_text"].latin1(), model.version_text);
  EXPECT_EQ(doc["base_directory"].latin1(), model.base_directory);
  EXPECT_TRUE(doc["stopped"].boolean);
  EXPECT_EQ(doc["stop_reason"].latin1(), model.stop_reason);
  // The mode is written by the report as a fixed word, so it is compared as it stands and needs no
  // way back to bytes.
  EXPECT_EQ(doc["mode"].string, "dry-run");
  for (size_t r = 0; r < model.records.size(); ++r) {
    SCOPED_TRACE(r);
    const JsonValue& record = doc["records"][r];
    EXPECT_EQ(record["title"].latin1(), model.records[r].title);
    EXPECT_EQ(record["publisher"].latin1(), model.records[r].publisher);
    EXPECT_EQ(record["crack_a"].latin1(), model.records[r].crack_a);
    EXPECT_EQ(record["crack_b"].latin1(), model.records[r].crack_b);
  }
  for (size_t i = 0; i < model.images.size(); ++i) {
    SCOPED_TRACE(i);
    const JsonValue& image = doc["images"][i];
    EXPECT_EQ(image["path"].latin1(), model.images[i].path);
    EXPECT_EQ(image["new_path"].latin1(), model.images[i].new_path);
    // The JSON name differs from the model's: reason_detail carries left_detail.
    EXPECT_EQ(image["reason_detail"].latin1(), model.images[i].left_detail);
    // The inner loop indexes both message lists, so their lengths must agree first.
    ASSERT_EQ(image["messages"].array.size(), model.images[i].messages.size());
    for (size_t k = 0; k < model.images[i].messages.size(); ++k) {
      EXPECT_EQ(image["messages"][k].latin1(), model.images[i].messages[k]);
    }
  }
  // The datfile line is compared for this one image. In the scripted report only unknown images
  // carry such a line, and the others have an empty text.
  EXPECT_EQ(doc["images"][2]["dump_line"].latin1(), model.images[2].dump_line);
}

TEST(JsonReport, TotalsPerPublisherYearAndGroup) {
  const JsonValue doc = read_json(write_json(hostile_report_model()));
  const JsonValue& totals = doc["totals"];
  // The expected totals come from group_totals, so this test checks how they are written, while
  // the scripted report pins the arithmetic. The model is built twice, which works only because
  // hostile_report_model gives the same content on each call.
  const GroupTotals expected = group_totals(hostile_report_model());
  ASSERT_EQ(totals["publishers"].array.size(), expected.publishers.size());
  for (size_t k = 0; k < expected.publishers.size(); ++k) {
    // Entries are compared by position, so the order of the publishers is checked along with their
    // figures.
    EXPECT_EQ(totals["publishers"][k]["name"].latin1(), expected.publishers[k].name);
    EXPECT_EQ(totals["publishers"][k]["held"].number, expected.publishers[k].held);
    EXPECT_EQ(totals["publishers"][k]["total"].number, expected.publishers[k].total);
  }
  ASSERT_EQ(totals["years"].array.size(), expected.years.size());
  EXPECT_EQ(totals["years"][0]["year"].number, 0);
  // Years ascend, so the records without a date come first as 0 and the largest date a uint16_t
  // can hold comes last. The index relies on the list not being empty, since size() - 1 would wrap
  // around.
  EXPECT_EQ(totals["years"][expected.years.size() - 1]["year"].number, 65535);
  // For the groups only the number of entries is compared; their names and figures are pinned by
  // the scripted report.
  ASSERT_EQ(totals["groups"].array.size(), expected.groups.size());
}

}  // namespace
}  // namespace quindle::test
