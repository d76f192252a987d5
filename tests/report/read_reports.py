"""Reads a collection report in its three forms with Python's own parsers (csv, json,
html.parser) and prints what they found, one line per record and image, each text as the hex of
the bytes it stands for. The CSV and HTML show a byte as a character (control pictures for
control bytes, U+FFFD for 80 to 9F); they are mapped back here, U+FFFD to '?'.

    python3 read_reports.py DIRECTORY    (with report.csv, report.json, report.html)
"""
import csv
import html.parser
import json
import sys


def shown_bytes(text):
    """The bytes a CSV or HTML text shows, U+FFFD as '?'."""
    out = bytearray()
    for c in text:
        cp = ord(c)
        if 0x2400 <= cp <= 0x241F:
            out.append(cp - 0x2400)
        elif cp == 0x2421:
            out.append(0x7F)
        elif cp == 0xFFFD:
            out.append(ord("?"))
        else:
            out.append(cp)  # fails on anything above U+00FF: the test sees the traceback
    return bytes(out)


def csv_text(field):
    # A text a spreadsheet would take for a formula has a ' in front.
    if len(field) > 1 and field[0] == "'" and field[1] in "=+-@":
        field = field[1:]
    return shown_bytes(field).hex()


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, strict=True))
    print(f"csv rows {len(rows)}")
    for row in rows:
        if row["kind"] == "record":
            print(f"record {row['number']} {csv_text(row['title'])} "
                  f"{csv_text(row['publisher'])} {row['status']}")
        else:
            print(f"image {csv_text(row['path'])} {row['status']} {row['placement']} "
                  f"{row['number'] or '-'}")


def read_json(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    s = doc["summary"]
    print(f"json {doc['format_version']} {doc['mode']} images {s['images']} identified "
          f"{s['identified']} ren {s['moved_to_ren']} dupes {s['moved_to_dupes']} unknown "
          f"{s['not_in_datfile']} held {s['records_held']} of {s['records']}")
    for r in doc["records"]:
        print(f"record {r['number']} {r['title'].encode('latin-1').hex()} "
              f"{r['publisher'].encode('latin-1').hex()} {r['status']}")
    for i in doc["images"]:
        record = "-" if i["record"] is None else i["record"]
        print(f"image {i['path'].encode('latin-1').hex()} {i['state']} {i['placement']} {record}")


class RecordTitles(html.parser.HTMLParser):
    """The number and title cells of the records table's rows (those with a class)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows = []
        self.cell = None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.cell = 0 if dict(attrs).get("class") else None
            if self.cell == 0:
                self.rows.append(["", ""])
        elif tag == "td" and self.cell is not None:
            self.cell += 1

    def handle_data(self, data):
        if self.cell in (1, 2):
            self.rows[-1][self.cell - 1] += data


def read_html(path):
    with open(path, encoding="utf-8") as f:
        page = RecordTitles()
        page.feed(f.read())
    print(f"html rows {len(page.rows)}")
    for number, title in page.rows:
        print(f"record {number} {shown_bytes(title).hex()}")


def main():
    directory = sys.argv[1]
    read_csv(f"{directory}/report.csv")
    read_json(f"{directory}/report.json")
    read_html(f"{directory}/report.html")


if __name__ == "__main__":
    main()
