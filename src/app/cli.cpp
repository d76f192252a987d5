#include "app/cli.h"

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
  if (letters[0] == 'c') {
    profile = C64_PROFILE;
    return 1;
  }
  return 0;
}

void print_usage(MessageSink& out) {
  out.write(Stream::ERR, "\nQuindle - is your collection fresh?.\nv1.3g (Release)");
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
  out.write(Stream::ERR, "          -c   Specify system: (REQUIRED)\n");
  out.write(Stream::ERR, "               -cc == C64\n");
  out.write(Stream::ERR, "\nTo rename C64, type 'quindle -cc -r'\n");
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
        default:
          // An unknown option hides everything to its left.
          flags = 0;
          stop = true;
          break;
      }
      if (stop) break;
    } else if (arg[0] == '*') {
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
