/*
 * Appends text to a string the caller owns, so that pieces of a report can be chained without
 * temporaries. Plain and HTML output share one path: each byte is mapped to a code point, which is
 * then written as UTF-8. JSON skips that mapping and encodes the raw byte value, because it
 * escapes control bytes instead of replacing them with symbols.
 */
#include "report/text_encoding.h"

namespace quindle {

uint32_t display_code_point(unsigned char byte) {
  // Tab and newline are replaced as well: 0x0A becomes U+240A, so displayed bytes never break a
  // line.
  if (byte < 0x20) return 0x2400 + byte;  // the control pictures U+2400 to U+241F
  if (byte == 0x7F) return 0x2421;
  if (byte >= 0x80 && byte < 0xA0) return 0xFFFD;  // C1 controls have no pictures
  return byte;
}

// Surrogates and values above 0x10FFFF are not checked for; the callers here pass 0xFFFD at most.
void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    // For 0xE9 the top bits give 0xC3 and the low six give 0xA9.
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

void append_display(std::string& out, std::string_view bytes) {
  for (const char c : bytes) append_utf8(out, display_code_point(static_cast<unsigned char>(c)));
}

void append_html(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        append_utf8(out, display_code_point(static_cast<unsigned char>(c)));
    }
  }
}

void append_json_string(std::string& out, std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char c : bytes) {
    // Where char is signed, 0xE9 would be negative and pass the test for control bytes below; the
    // unsigned value also keeps the HEX index within 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
          out += "\\u00";
          out += HEX[byte >> 4];
          out += HEX[byte & 0xF];
        } else {
          append_utf8(out, byte);
        }
    }
  }
  out += '"';
}

void append_hex8(std::string& out, uint32_t value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  // The highest digit comes first and leading zeros stay: 0x1A2B gives 00001A2B. `shift` must be
  // signed, since the loop ends when it reaches -4.
  for (int shift = 28; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

void append_tenths(std::string& out, unsigned tenths) {
  // 412 gives "41.2" and 5 gives "0.5".
  out += std::to_string(tenths / 10);
  out += '.';
  out += static_cast<char>('0' + tenths % 10);
}

}  // namespace quindle
