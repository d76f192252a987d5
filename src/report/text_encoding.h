// How the reports show bytes. Datfile texts and file names are bytes of no known code page, so
// each byte stands for one character, its Latin-1 one (byte E9 is U+00E9, "é"), written in
// UTF-8. A byte that is no printable character is shown so that it cannot disturb the page or
// the table: a C0 control or DEL as its control picture (byte 01 as U+2401 "␁", DEL as U+2421
// "␡"), a byte from 80 to 9F as U+FFFD "�". JSON strings carry every byte exactly instead: the
// control bytes as \u00XX escapes, so that Latin-1 encoding a string gives its bytes back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quindle {

// The code point of `byte` in HTML and CSV: its Latin-1 character, or the symbol above.
[[nodiscard]] uint32_t display_code_point(unsigned char byte);
// `code_point` as UTF-8.
void append_utf8(std::string& out, uint32_t code_point);
// `bytes` as their display characters, in UTF-8.
void append_display(std::string& out, std::string_view bytes);
// `bytes` as their display characters, with &, <, >, " and ' as character references: safe in
// HTML text and in quoted attribute values, and in SVG text.
void append_html(std::string& out, std::string_view bytes);
// `bytes` as a JSON string, quotes included: every byte as its Latin-1 character.
void append_json_string(std::string& out, std::string_view bytes);

// Eight upper-case hexadecimal digits, as the datfile writes a CRC.
void append_hex8(std::string& out, uint32_t value);
// A share in tenths of a percent as "41.2".
void append_tenths(std::string& out, unsigned tenths);

}  // namespace quindle
