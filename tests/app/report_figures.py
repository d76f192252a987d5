"""Reads the CSV and the JSON report of a run with Python's own parsers and prints the figures
of the run's summary line three times: counted from the CSV's rows, as the JSON's summary gives
them, and counted from the JSON's lists of records and images.

    python3 report_figures.py REPORT.csv REPORT.json
"""
import csv
import json
import sys


def line(source, images, identified, ren, dupes, here, unknown, held, records):
    print(f"{source} images {images} identified {identified} ren {ren} dupes {dupes} here {here} "
          f"unknown {unknown} held {held} of {records}")


def from_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, strict=True))
    records = [r for r in rows if r["kind"] == "record"]
    images = [r for r in rows if r["kind"] == "image"]
    assert len(records) + len(images) == len(rows), "a row of another kind"
    placed = [r["placement"] for r in images]
    line("csv", len(images), sum(r["status"] == "identified" for r in images), placed.count("ren"),
         placed.count("dupes"), placed.count("here"), sum(r["status"] == "unknown" for r in images),
         sum(r["status"] != "missing" for r in records), len(records))


def from_json(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    s = doc["summary"]
    line("json-summary", s["images"], s["identified"], s["moved_to_ren"], s["moved_to_dupes"],
         s["renamed_in_place"], s["not_in_datfile"], s["records_held"], s["records"])
    images, records = doc["images"], doc["records"]
    placed = [i["placement"] for i in images]
    line("json-lists", len(images), sum(i["state"] == "identified" for i in images),
         placed.count("ren"), placed.count("dupes"), placed.count("here"),
         sum(i["state"] == "unknown" for i in images),
         sum(r["status"] != "missing" for r in records), len(records))


def main():
    from_csv(sys.argv[1])
    from_json(sys.argv[2])


if __name__ == "__main__":
    main()
