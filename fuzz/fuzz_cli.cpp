// The command-line parse: the input split at NUL bytes into arguments.
#include <string>
#include <vector>

#include "app/cli.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle;
  std::vector<std::string> args{"quindle"};
  std::string current;
  // The program name counts towards the 64 arguments. Two NUL bytes in a row give an empty
  // argument.
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  // Text after the last NUL is an argument too. The limit still holds, because the push that
  // reaches 64 leaves current empty.
  if (!current.empty()) args.push_back(current);
  std::vector<const char*> argv;
  // These pointers borrow from args, which must not change from here on.
  for (const auto& a : args) argv.push_back(a.c_str());
  fuzz::quiet_console();
  std::string file_name;
  SystemProfile profile;
  (void)parse_arguments(static_cast<int>(argv.size()), argv.data(), file_name, profile, console());
  (void)info_request(static_cast<int>(argv.size()), argv.data());
  return 0;
}
