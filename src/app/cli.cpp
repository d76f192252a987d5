/*
 * Turns the command line into run flags, a file name and a bound system profile. Parsing yields
 * flags only when a system was selected; otherwise it prints the usage text and returns 0, which
 * callers must take as no run. The check for help and version requests is separate and touches
 * neither flags nor profile.
 */
#include "app/cli.h"

#include <string_view>

#include "image/factory.h"
#include "image/image.h"

namespace quindle {

namespace {
const SystemProfile C64_PROFILE{"C64.dat",     "C64have.dat",   "C64miss.txt",
                                &create_image, extension_table, "C64ren.log"};
}  // namespace

const SystemProfile& c64_profile() {
  return C64_PROFILE;
}

int select_system(const char* letters, SystemProfile& profile) {
  // Only a lowercase letter matches, so "-Cc" selects the C64 and "-cC" does not; on 0 the profile
  // is left as it was.
  if (letters[0] == 'c') {
    profile = C64_PROFILE;
    return 1;
  }
  return 0;
}

void print_usage(MessageSink& out, Stream stream) {
  out.write(stream, "\nQuindle - is your collection fresh?.\nv1.3g (Release)");
  out.write(stream, "\n---------------------------------------------------------------\n");
  out.write(stream, "Usage   : QUINDLE [options] [file]\n\n");
  out.write(stream, "Dump    : QUINDLE or QUINDLE -d : all C64 in current dir only\n");
  out.write(stream,
            "Redirect: QUINDLE -d > c64.txt\t<-Make a data file\n          QUINDLE | more\n\n");
  out.write(stream, "Options : -d   Dump CRC info\n");
  out.write(stream, "          -r   Rename\n");
  out.write(stream, "          -i   Information only, don't rename\n");
  out.write(stream, "          -s   Subdirs (one level only, sorry)\n");
  out.write(stream, "          -n   Dry run: show what -r would move, move nothing\n");
  out.write(stream, "          -u   Undo the last rename run\n");
  out.write(stream, "          -c   Specify system: (REQUIRED)\n");
  out.write(stream, "               -cc == C64\n");
  out.write(stream, "\nTo rename C64, type 'quindle -cc -r'\n");
}

InfoRequest info_request(int count, const char* const* arguments) {
  for (int i = 1; i < count; ++i) {
    const std::string_view arg(arguments[i]);
    if (arg == "--help") return InfoRequest::HELP;
    if (arg == "--version") return InfoRequest::VERSION;
  }
  return InfoRequest::NONE;
}

std::string version_text() {
  return std::string("quindle ") + QUINDLE_PACKAGE_VERSION + " (v1.3g)\n";
}

RunFlags parse_arguments(int count, const char* const* arguments, std::string& file_name,
                         SystemProfile& profile, MessageSink& out) {
  if (count < 2) {
    print_usage(out);
    return 0;
  }
  RunFlags flags = 0;
  int selected = 0;
  for (int i = count - 1; i >= 1; --i) {
    const char* arg = arguments[i];
    if (arg[0] == '-') {
      bool stop = false;
      switch (arg[1]) {
        case 'c':
        case 'C':
          // Each "-c" overwrites the result of those to its right: with "-cx -cc" the unknown "x"
          // comes last, resets this to 0 and leads to the usage text.
          selected = select_system(arg + 2, profile);
          break;
        case 'd':
        case 'D':
          flags |= RUN_DUMP;
          break;
        case 'r':
        case 'R':
          flags |= RUN_RENAME;
          break;
        case 'i':
        case 'I':
          flags |= RUN_INFO;
          break;
        case 's':
        case 'S':
          flags |= RUN_SUBDIRS;
          break;
        case 'n':
        case 'N':
          flags |= RUN_DRY_RUN;
          break;
        case 'u':
        case 'U':
          flags |= RUN_UNDO;
          break;
        // The system and file name already taken from the right are kept: "-d -x -cc -r" ends with
        // RUN_SYSTEM alone.
        default:
          // An unknown option hides everything to its left.
          flags = 0;
          stop = true;
          break;
      }
      if (stop) break;
    } else if (arg[0] == '*') {
      // A pattern sets the name without RUN_SINGLE_FILE; a leading "*" without a dot after it is
      // ignored.
      if (arg[1] == '.') file_name = arg;
    } else {
      file_name = arg;
      flags |= RUN_SINGLE_FILE;
    }
  }
  if (selected != 0) return flags | RUN_SYSTEM;
  print_usage(out);
  return 0;
}

}  // namespace quindle
