/*
 * Picks the report format from a path's extension by text alone, without touching the file system.
 */
#include <string_view>

#include "base/ascii.h"
#include "report/report_writers.h"

namespace quindle {

namespace {

// Only `text` is folded, so `upper` has to be given in capitals.
bool same_letters(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

}  // namespace

ReportFormat report_format_of(std::string_view path) {
  // Both separators on every platform, so that a name means the same format everywhere.
  const size_t slash = path.find_last_of("/\\");
  // Dots in directory names do not count: "out.json/report" gives NONE.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot decides: "a.csv.html" is HTML, and "report." has an empty extension, hence NONE.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return ReportFormat::NONE;
  const std::string_view extension = name.substr(dot + 1);
  if (same_letters(extension, "HTML") || same_letters(extension, "HTM")) return ReportFormat::HTML;
  if (same_letters(extension, "CSV")) return ReportFormat::CSV;
  if (same_letters(extension, "JSON")) return ReportFormat::JSON;
  return ReportFormat::NONE;
}

}  // namespace quindle
