#include "zip/zip_archive.h"

#include <cstdio>

namespace quindle {

void zip_report(const char* /*detail*/, const char* message, const std::string& name) {
  std::printf("Error in zipfile %s\n%s\n", name.c_str(), message);
}

std::unique_ptr<ZipArchive> zip_open(const std::string& path) {
  zip_report("Opening for reading", "Your filesystem seems to be corrupt, please check it", path);
  return nullptr;
}

const ZipEntry* zip_next_entry(ZipArchive& /*archive*/) { return nullptr; }

void zip_close(std::unique_ptr<ZipArchive> archive) { archive.reset(); }

}  // namespace quindle
