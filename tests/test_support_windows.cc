// SPDX-License-Identifier: MIT
// The helpers of test_support.h that need the system, in their Windows form: the
// temporary folders, files standing in for the standard streams, and runs of the real
// programs as Windows processes. What Windows does not have (another user to act as,
// a full device, limits and signals for a child) is refused here, and the tests that
// need it skip.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "driver/run.h"
#include "test_support.h"

namespace korven::testing {

namespace fs = std::filesystem;

namespace {

// Builds the temporary folders, stream files and child processes on Win32 handles, wrapped as C
// runtime descriptors where the shared helpers must read or close them. RunBinary lends such
// handles to a child as its standard streams, waits for it, and passes the descriptors to
// CollectStreams. TempDir and MemoryFile share this counter, which together with the process id
// keeps their names apart within a run, across threads too.
std::atomic<unsigned> made{0};

// The descriptor still owns the handle, so the result must not be closed with CloseHandle.
HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)); }

// One argument as the C runtime of the started program splits its command line.
std::wstring Quoted(const std::wstring& argument) {
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only in front of a quote. There each is doubled and one more escapes
    // the quote, so one backslash and a quote become three backslashes and a quote; before other
    // characters they stay as they are.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // Backslashes at the end are doubled so that they do not escape the closing quote.
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring Wide(const std::string& text) { return fs::path(text).wstring(); }

}  // namespace

std::uint64_t FileNumber(const std::string& path) {
  // No access rights are needed to ask for file information, and FILE_FLAG_BACKUP_SEMANTICS lets
  // the call open directories as well.
  HANDLE file = ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_NE(::GetFileInformationByHandle(file, &info), 0) << path;
  ::CloseHandle(file);
  return static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
}

int OpenDirectory(const std::string& path) {
  HANDLE folder = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return -1;
  // The descriptor takes over the handle, so CloseDescriptor releases both.
  return ::_open_osfhandle(reinterpret_cast<intptr_t>(folder), _O_RDONLY);
}

void CloseDescriptor(int descriptor) { ::_close(descriptor); }

TempDir::TempDir() {
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("korven-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(made++));
    std::error_code error;
    // For a folder that already exists, create_directory returns false without an error, and the
    // loop tries the next number. Only a real error ends it with an exception.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.string();
      return;
    }
    if (error) throw std::runtime_error("cannot make a temporary folder: " + error.message());
  }
}

int MemoryFile(std::string_view bytes) {
  fs::path name = fs::temp_directory_path() /
                  ("korven-stream-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(made++) + ".tmp");
  // Gone when its last handle closes, a child's too.
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::abort();
  // Without _O_BINARY the runtime would turn each LF written into CR LF and change the test's
  // bytes.
  int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
  if (descriptor < 0) std::abort();
  if (!bytes.empty() && ::_write(descriptor, bytes.data(), static_cast<unsigned>(bytes.size())) != static_cast<int>(bytes.size())) {
    std::abort();
  }
  ::_lseeki64(descriptor, 0, SEEK_SET);
  return descriptor;
}

bool HasFullDevice() { return false; }

std::string CannotActAsNobody(const std::string&) { return "Windows has no unprivileged user to switch to"; }

RunResult RunBinary(const std::string& binary, const std::string& directory, const BinaryOptions& options) {
  RunResult result;
  if (options.AsUser || !options.Closed.empty() || options.FileSizeLimit) {
    ADD_FAILURE() << "a run as another user, with closed streams or a file-size limit is POSIX only";
    // The same code that the POSIX form's child gives when its set-up fails.
    result.ExitCode = 126;
    return result;
  }
  int input = MemoryFile(options.Input);
  int output = options.OutputPath ? -1 : MemoryFile("");
  int errors = MemoryFile("");
  HANDLE outputFile = INVALID_HANDLE_VALUE;
  if (options.OutputPath) {
    outputFile = ::CreateFileW(Wide(*options.OutputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  HANDLE streams[3] = {HandleOf(input), options.OutputPath ? outputFile : HandleOf(output), HandleOf(errors)};
  // The child receives only inheritable handles. The flag is cleared again after the start and
  // wait, so that later processes do not receive these streams.
  for (HANDLE stream : streams) ::SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  // Made absolute because the child gets another current directory than the test's.
  std::wstring program = fs::absolute(fs::path(binary)).wstring();
  std::wstring commandLine = Quoted(program);
  for (const std::string& argument : options.Arguments) commandLine += L" " + Quoted(Wide(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = streams[0];
  startup.hStdOutput = streams[1];
  startup.hStdError = streams[2];
  PROCESS_INFORMATION process{};
  std::wstring folder = Wide(directory);
  // CreateProcessW may write into the command line, which is why it gets the string's own buffer
  // and not a constant one.
  if (::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                       &process) == 0) {
    // Matches the status the POSIX form reports when exec fails.
    result.ExitCode = 127;
  } else {
    ::CloseHandle(process.hThread);
    // Seconds become milliseconds, so 30 waits 30000; 0 waits without limit.
    DWORD wait = options.AlarmSeconds != 0 ? options.AlarmSeconds * 1000 : INFINITE;
    // TerminateProcess only begins the end of the process, so a second wait is needed before its
    // exit code, here 142, can be read.
    if (::WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {
      // As a run that hangs ends with SIGALRM (14) elsewhere.
      ::TerminateProcess(process.hProcess, 128 + 14);
      ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    result.ExitCode = static_cast<int>(code);
  }
  for (HANDLE stream : streams) ::SetHandleInformation(stream, HANDLE_FLAG_INHERIT, 0);
  // This one is a bare handle without a descriptor, so CollectStreams, which is given -1 for it,
  // does not close it.
  if (outputFile != INVALID_HANDLE_VALUE) ::CloseHandle(outputFile);
  CollectStreams(result, input, output, errors);
  return result;
}

void ExecBinary(const std::string&, const std::vector<std::string>&) {
  // Windows cannot replace a process with another program.
  std::abort();
}

// 255 is what the POSIX form returns when the switch of user fails.
int RunAsNobody(int (*)(const std::string&), const std::string&) { return 255; }

}  // namespace korven::testing
