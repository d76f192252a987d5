/*
 * Turns the argument list into run flags, a system profile, a file name and a report request, and
 * holds the help, version and usage texts. report_request() takes --report and its path out and
 * passes the remaining arguments on in `rest`; this has to come before parse_arguments(), which
 * would take "--report" for an unknown option. info_request() looks for a request that replaces
 * the run. It and the parse both read dash options from last to first through one letter table, so
 * they agree on where reading ends. No state is kept between calls.
 */
#include "app/cli.h"

#include <string_view>

#include "base/version.h"
#include "image/factory.h"
#include "image/image.h"
#include "report/report_writers.h"

namespace quindle {

namespace {

// select_system() copies this into the caller's profile, while c64_profile() hands out a reference
// that stays valid for the whole program.
const SystemProfile C64_PROFILE{"C64.dat",     "C64have.dat",   "C64miss.txt",
                                &create_image, extension_table, "C64ren.log"};

// The letters the parse takes after a '-', in either case; any other ends the parse.
struct OptionLetter {
  char letter;
  RunFlags flag;        // what it sets
  bool system = false;  // -c: the system's letter follows
  bool help = false;    // -h: the help instead of a run
};
// Letters are stored in lower case because option_letter() folds its input before comparing. 'c'
// and 'h' carry flag 0, since the parse acts on their bools; a letter that only sets a flag needs
// just an entry here to be parsed.
constexpr OptionLetter OPTION_LETTERS[] = {
    {'c', 0, true},     {'d', RUN_DUMP},    {'r', RUN_RENAME}, {'i', RUN_INFO},
    {'s', RUN_SUBDIRS}, {'n', RUN_DRY_RUN}, {'u', RUN_UNDO},   {'h', 0, false, true},
};

// Returns a pointer into the static table, or null for an unknown letter. A bare "-" passes the
// terminating zero and "--word" passes a second dash; neither is in the table, so both count as
// unknown.
const OptionLetter* option_letter(char c) {
  // Folds ASCII letters only, whatever the locale: 'R' becomes 'r', and other characters pass
  // unchanged.
  const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const OptionLetter& option : OPTION_LETTERS) {
    if (option.letter == lower) return &option;
  }
  return nullptr;
}

// The help of --help and -h: every option the parse takes, the files, the environment, the exit
// statuses and examples. One text, so that a new option or variable is one more line here.
constexpr const char* HELP_TEXT =
    "Usage: quindle -cc [-d] [-i | -r [-n]] [-s] [--report=FILE] [file]\n"
    "       quindle -cc -u [-n]\n"
    "       quindle -h | --help | --version\n"
    "\n"
    "Fingerprints the Commodore 64 images in the current directory (D64, G64, T64,\n"
    "TAP, PRG, P00, CRT, and ZIP archives of them), or the one file named, by the\n"
    "CRC-32s of the files inside them. Dumps a datfile skeleton, or identifies the\n"
    "images against the datfile C64.dat and prints their records or renames them\n"
    "into ren/ (into dupes/ when the collection already holds the record).\n"
    "\n"
    "Options:\n"
    "  -cc         the Commodore 64 system; every run needs it\n"
    "  -d          dump: the version line, then a line per image, on standard output\n"
    "  -i          identify: print the record of every image the datfile knows\n"
    "  -r          rename: move every identified image into ren/ or dupes/\n"
    "  -n          dry run: with -r, print each move (from, a tab, to) and move\n"
    "              nothing; with -u, print what the undo would move back\n"
    "  -s          also scan the subdirectories one level down\n"
    "  -u          undo the last rename run recorded in C64ren.log\n"
    "  --report=FILE\n"
    "              with -d, -i or -r: after the run, write its report to FILE, a\n"
    "              page (.html, .htm), a table (.csv) or a document (.json)\n"
    "  file        only this file instead of the directory\n"
    "  -h, --help  print this help\n"
    "  --version   print the version\n"
    "\n"
    "Arguments are read from the last to the first: of several file names the\n"
    "leftmost counts, and an unknown option hides every argument to its left (so\n"
    "does -h, which prints this help instead of a run). Only the first letter after\n"
    "the dash counts, in either case; the system's letter is a lower-case c.\n"
    "\n"
    "Files, in the current directory:\n"
    "  C64.dat      the datfile: a version line, then one record per line\n"
    "  C64have.dat  the records the collection holds, kept from run to run\n"
    "  C64miss.txt  the titles of the records not held (only when the datfile's\n"
    "               version text ends in t)\n"
    "  C64ren.log   the journal of every move of a rename run, for -u\n"
    "\n"
    "Environment:\n"
    "  QUINDLE_THREADS   the threads that fingerprint a directory scan (unset: one\n"
    "                    per CPU, at most 12)\n"
    "  QUINDLE_CACHE     the directory of the fingerprint cache, or off (unset: the\n"
    "                    user's cache directory)\n"
    "  QUINDLE_PROGRESS  dots or off (unset: a status line with the count, rate and\n"
    "                    time left on a terminal, a dot per image elsewhere)\n"
    "\n"
    "Exit status:\n"
    "  0      the run did its job (also when a closed pipe stopped it)\n"
    "  1      the run could not do its job (no datfile, a file not written, ...)\n"
    "  2      the command line selected no system, or its --report is wrong\n"
    "  3      a key stopped the run before its end\n"
    "  128+n  the signal n stopped it before its end (Ctrl-C 130, SIGTERM 143,\n"
    "         SIGHUP 129)\n"
    "\n"
    "Examples:\n"
    "  quindle -cc -d > C64.dat   write a datfile skeleton of the images here\n"
    "  quindle -cc -i -s          identify the images here and one level down\n"
    "  quindle -cc -r -n          show what a rename run would move, moving nothing\n"
    "  quindle -cc -i --report=C64.html\n"
    "                             identify, then write a page of what is held\n"
    "\n"
    "The manual page (man quindle) and the README tell the rest.\n";

}  // namespace

const SystemProfile& c64_profile() {
  return C64_PROFILE;
}

int select_system(const char* letters, SystemProfile& profile) {
  // Only this one character is compared, with case: "-cc" and "-ccx" select the system, "-cC" does
  // not. For a bare "-c" it is the terminating zero, so the result is 0 and `profile` stays as it
  // was.
  if (letters[0] == 'c') {
    profile = C64_PROFILE;
    return 1;
  }
  return 0;
}

void print_usage(MessageSink& out) {
  // Everything here goes to standard error, so a dump redirected to a datfile never picks up usage
  // text.
  out.print(Stream::ERR, "\nQuindle - is your collection fresh?.\nv%s (Release)", TOOL_VERSION);
  out.write(Stream::ERR, "\n---------------------------------------------------------------\n");
  out.write(Stream::ERR, "Usage   : QUINDLE [options] [file]\n\n");
  out.write(Stream::ERR, "Dump    : QUINDLE or QUINDLE -d : all C64 in current dir only\n");
  out.write(Stream::ERR,
            "Redirect: QUINDLE -d > c64.txt\t<-Make a data file\n          QUINDLE | more\n\n");
  out.write(Stream::ERR, "Options : -d   Dump CRC info\n");
  out.write(Stream::ERR, "          -r   Rename\n");
  out.write(Stream::ERR, "          -i   Information only, don't rename\n");
  out.write(Stream::ERR, "          -s   Subdirs (one level only, sorry)\n");
  out.write(Stream::ERR, "          -n   Dry run: show what -r would move, move nothing\n");
  out.write(Stream::ERR, "          -u   Undo the last rename run\n");
  out.write(Stream::ERR, "          --report=FILE  Write a report (.html .csv .json)\n");
  out.write(Stream::ERR, "          -c   Specify system: (REQUIRED)\n");
  out.write(Stream::ERR, "               -cc == C64\n");
  out.write(Stream::ERR, "\nTo rename C64, type 'quindle -cc -r'\n");
}

const char* help_text() {
  return HELP_TEXT;
}

InfoRequest info_request(int count, const char* const* arguments) {
  // The whole words are sought first and across the full line, so they count even to the left of
  // an unknown option, where -h would be hidden.
  for (int i = 1; i < count; ++i) {
    const std::string_view arg(arguments[i]);
    if (arg == "--help") return InfoRequest::HELP;
    if (arg == "--version") return InfoRequest::VERSION;
  }
  // -h where the parse meets it: every argument right of it is one the parse takes.
  for (int i = count - 1; i >= 1; --i) {
    const char* arg = arguments[i];
    if (arg[0] != '-') continue;
    const OptionLetter* option = option_letter(arg[1]);
    // Stops where parse_arguments() stops: "-x -h" finds the help, "-h -x" does not.
    if (option == nullptr) break;
    if (option->help) return InfoRequest::HELP;
  }
  return InfoRequest::NONE;
}

std::string version_text() {
  return std::string("quindle ") + QUINDLE_PACKAGE_VERSION + " (v" + TOOL_VERSION + ")\n";
}

ReportRequest report_request(int count, const char* const* arguments) {
  constexpr std::string_view OPTION = "--report";
  ReportRequest request;
  // The program's name keeps index 0, because the loops over the arguments start at 1. `rest`
  // holds the caller's pointers, not copies, so the argument strings must outlive the request.
  if (count > 0) request.rest.push_back(arguments[0]);
  for (int i = 1; i < count; ++i) {
    const std::string_view arg(arguments[i]);
    // The size test comes first so that the '=' lookup stays in range. For "--report=a.csv" the
    // prefix is 8 characters, '=' is at index 8 and the path starts at 9; "--reports" matches
    // neither form and stays in `rest`.
    const bool joined = arg.size() > OPTION.size() && arg.substr(0, OPTION.size()) == OPTION &&
                        arg[OPTION.size()] == '=';
    if (arg != OPTION && !joined) {
      request.rest.push_back(arguments[i]);
      continue;
    }
    // The path is the next argument, whatever it looks like, as getopt takes an option's
    // argument.
    std::string_view path;
    bool has_path = true;
    if (joined) {
      path = arg.substr(OPTION.size() + 1);
    } else if (i + 1 < count) {
      // Advancing `i` keeps the path out of `rest`. In "--report -d" the "-d" is therefore the
      // path and sets no dump flag.
      path = arguments[++i];
    } else {
      has_path = false;
    }
    // A repeated option still has its path consumed above, but the first path is kept, and an
    // earlier problem is not replaced by TWICE.
    if (request.asked) {
      if (request.problem == ReportRequest::Problem::NONE) {
        request.problem = ReportRequest::Problem::TWICE;
      }
      continue;
    }
    request.asked = true;
    request.path = std::string(path);
    // Tested before the format, so an empty path is reported as missing rather than as having an
    // unknown ending.
    if (!has_path || path.empty()) {
      request.problem = ReportRequest::Problem::NO_PATH;
    } else if (report_format_of(path) == ReportFormat::NONE) {
      request.problem = ReportRequest::Problem::UNKNOWN_FORMAT;
    }
  }
  return request;
}

std::string report_problem(const ReportRequest& request) {
  switch (request.problem) {
    case ReportRequest::Problem::NONE:
      return {};
    case ReportRequest::Problem::NO_PATH:
      return "quindle: option '--report' needs a file (--report=FILE)\n";
    case ReportRequest::Problem::TWICE:
      return "quindle: option '--report' given more than once\n";
    case ReportRequest::Problem::UNKNOWN_FORMAT:
      return "quindle: report '" + request.path + "' does not end in .html, .htm, .csv or .json\n";
  }
  return {};
}

bool reportable(RunFlags flags) {
  // Undo rules a report out even beside -d, -i or -r, and -n alone is not enough.
  return (flags & RUN_UNDO) == 0 && (flags & (RUN_DUMP | RUN_INFO | RUN_RENAME)) != 0;
}

std::string report_needs_a_mode() {
  return "quindle: option '--report' needs a run that dumps or identifies (-d, -i or -r)\n";
}

// `file_name` and `profile` may already have been written when this returns 0.
RunFlags parse_arguments(int count, const char* const* arguments, std::string& file_name,
                         SystemProfile& profile, MessageSink& out) {
  if (count < 2) {
    print_usage(out);
    return 0;
  }
  RunFlags flags = 0;
  int selected = 0;
  const char* unknown = nullptr;
  // Going right to left with plain overwriting makes the leftmost value win: "a.d64 -cc b.d64"
  // stores b.d64, then a.d64.
  for (int i = count - 1; i >= 1; --i) {
    const char* arg = arguments[i];
    if (arg[0] == '-') {
      const OptionLetter* option = option_letter(arg[1]);
      if (option == nullptr || option->help) {
        // An unknown option hides everything to its left; -h asks for the help instead (the
        // entry finds it before the parse).
        flags = 0;
        if (option == nullptr) unknown = arg;
        break;
      }
      if (option->system) {
        // The letters after "-c" are passed on. The result overwrites an earlier one even when it
        // is 0, so "-cz -cc" ends with no system selected.
        selected = select_system(arg + 2, profile);
      } else {
        flags |= option->flag;
      }
    } else if (arg[0] == '*') {
      // A "*." pattern is stored without RUN_SINGLE_FILE; anything else starting with '*' is
      // ignored.
      if (arg[1] == '.') file_name = arg;
    } else {
      file_name = arg;
      flags |= RUN_SINGLE_FILE;
    }
  }
  // RUN_SYSTEM keeps the result nonzero when no other option was given, so 0 can mean that usage
  // was printed. An unknown option is named only when no system was selected: "-cc -x" reports it,
  // "-x -cc" does not.
  if (selected != 0) return flags | RUN_SYSTEM;
  if (unknown != nullptr) out.print(Stream::ERR, "quindle: unknown option '%s'\n", unknown);
  print_usage(out);
  return 0;
}

}  // namespace quindle
