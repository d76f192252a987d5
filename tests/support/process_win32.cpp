// Runs a program on Windows: CreateProcessW with a working directory, stdin from NUL, no
// console (so no key can be pending), and stdout and stderr captured in temporary files.
// The program writes its streams in text mode, so CR LF is folded back to LF.
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>

#include "support/process.h"

namespace quindle::test {

namespace {

// The first call, given no buffer, returns the number of wide units needed, and the second fills a
// string of that size. Empty input returns early because MultiByteToWideChar fails on a length of
// 0.
std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// Quotes one argument so that the C runtime's parser gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  // Backslashes are held back and counted until the character after them is known. For the
  // argument a\"b the one before the quote becomes 1 * 2 + 1 = 3, while in a\b it stays single.
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only before a quote.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::string slurp_folded(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string folded;
  folded.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    folded += raw[i];
  }
  return folded;
}

// Owns one handle and closes it at the end of its scope; copying is deleted because two owners
// would close it twice. Both failure values count as no handle, since CreateFileW fails with
// INVALID_HANDLE_VALUE and other calls leave null.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// With 0 as its number GetTempFileNameW also creates the file, which reserves the name; run
// deletes it. An empty string means failure.
std::wstring temp_file_name(const wchar_t* prefix) {
  wchar_t dir[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, prefix, 0, name) == 0)
    return {};
  return name;
}

HANDLE open_inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

enum class Output : uint8_t { SEPARATE, CLOSED, MERGED };

ProcessResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& working_directory, Output output) {
  const bool closed_output = output == Output::CLOSED;
  ProcessResult result;
  const std::wstring out_path = temp_file_name(L"qo");
  const std::wstring err_path = temp_file_name(L"qe");
  if (out_path.empty() || err_path.empty()) return result;
  {
    // These handles live in an inner block so that they are closed before the files are read and
    // deleted: opened without FILE_SHARE_DELETE, an open one would make DeleteFileW fail.
    Handle in(open_inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
    Handle out;
    if (closed_output) {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      HANDLE read_end = nullptr;
      // The read end is closed before the program starts, so the program doesn't inherit it and
      // its writes to stdout fail for want of a reader. If CreatePipe fails, out.h keeps its
      // invalid value and nothing is run.
      if (CreatePipe(&read_end, &out.h, &sa, 0) != 0) CloseHandle(read_end);
    } else {
      out.h = open_inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    }
    Handle err(open_inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS));
    if (in.ok() && out.ok() && err.ok()) {
      const std::wstring application = std::filesystem::absolute(program).wstring();
      std::wstring line;
      append_quoted(line, application);
      for (const std::string& a : args) {
        line += L' ';
        append_quoted(line, widen(a));
      }
      STARTUPINFOW si{};
      si.cb = sizeof si;
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = in.h;
      si.hStdOutput = out.h;
      // Merged, both streams go to the one file (a shell's 2>&1).
      si.hStdError = output == Output::MERGED ? out.h : err.h;
      PROCESS_INFORMATION pi{};
      const std::wstring cwd = working_directory.wstring();
      // CreateProcessW may write into the command line, hence a mutable string, and TRUE lets the
      // program inherit the stream handles.
      if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                         nullptr, cwd.c_str(), &si, &pi) != 0) {
        Handle process(pi.hProcess);
        Handle thread(pi.hThread);
        DWORD code = 0;
        // The wait has no time limit. The exit code is set only when both calls succeed; otherwise
        // result keeps its initial one.
        if (WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(pi.hProcess, &code) != 0) {
          result.exit_code = static_cast<int>(code);
        }
      }
    }
  }
  // Reached even when the program didn't start. With closed output nothing writes the first file,
  // so out is empty; with merged output err is.
  result.out = slurp_folded(out_path);
  result.err = slurp_folded(err_path);
  DeleteFileW(out_path.c_str());
  DeleteFileW(err_path.c_str());
  return result;
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& working_directory) {
  return run(program, args, working_directory, Output::SEPARATE);
}

ProcessResult run_process_with_closed_output(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             const std::filesystem::path& working_directory) {
  return run(program, args, working_directory, Output::CLOSED);
}

ProcessResult run_process_merged(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const std::filesystem::path& working_directory) {
  return run(program, args, working_directory, Output::MERGED);
}

}  // namespace quindle::test
