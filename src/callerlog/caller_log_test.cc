// SPDX-License-Identifier: MIT
#include "callerlog/caller_log.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "test_support.h"

namespace korven {
namespace {

using testing::TestCall;
using testing::RunIn;
using testing::RunOptions;
using testing::TempDir;

// Checks the fields of a single record, then the loading of whole logs from a file and from the
// standard input. Records builds a log of distinct calls, and Load writes it to a directory of its
// own, loads it in process and turns the exception that ends a run into an exit code and error
// text. Where the files left behind or the standard output matter, the tests go through RunIn
// instead, which gives back the result of a whole run.
TEST(CallerRecordTest, FieldsAtTheirOffsetsLittleEndian) {
  std::string bytes(128, '\0');
  // A step of 7 gives all 128 bytes different values, none of them zero, so a wrong offset or
  // swapped bytes show up. Bytes 72 and 73 are 0xFB and 0x02, which makes the login date word
  // 0x02FB.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  CallerRecord record = CallerRecord::FromBytes(bytes);
  // Puts the expected word together by hand, apart from the record's own reading. Without the
  // unsigned casts, a low byte such as 0xFB could be sign-extended and overwrite the high one.
  auto word = [&](std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      static_cast<unsigned char>(bytes[offset + 1]) << 8);
  };
  EXPECT_EQ(record.CallerName(), std::string_view(bytes).substr(0, 36));
  EXPECT_EQ(record.LoginDate(), word(72));
  EXPECT_EQ(record.LoginTime(), word(74));
  EXPECT_EQ(record.LoginStamp(), word(72) | static_cast<std::uint32_t>(word(74)) << 16);
  EXPECT_EQ(record.LogoffDate(), word(76));
  EXPECT_EQ(record.LogoffTime(), word(78));
  EXPECT_EQ(record.TaskNumber(), word(80));
  EXPECT_EQ(record.UploadKb(), word(100));
  EXPECT_EQ(record.DownloadKb(), word(102));

  record.SetTaskNumber(0xBEEF);
  EXPECT_EQ(static_cast<unsigned char>(record.Bytes[80]), 0xEF);
  EXPECT_EQ(static_cast<unsigned char>(record.Bytes[81]), 0xBE);
  EXPECT_EQ(PackDate(5, 3, 1996), 0x2065);
  EXPECT_EQ(PackTime(9, 7, 30), 0x48EF);
}

// Loads a log in process and reports how the run ended.
struct Loaded {
  int ExitCode = 0;
  std::string ErrorOutput;
  std::size_t Records = 0;
};

Loaded Load(std::string_view bytes, BuildProfile profile = CheckedBuild()) {
  TempDir dir;
  dir.Write("CALLERS.BBS", bytes);
  testing::PlatformOn platform(dir, profile);
  Loaded loaded;
  try {
    CallerLog log = LoadCallerLogOrEnd(*platform, "CALLERS.BBS");
    loaded.Records = log.RecordCount();
    EXPECT_EQ(log.View(), bytes);
    // Mapped, or read into memory that starts at a page (the system copies into memory
    // a few bytes into a page several times slower).
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(log.Bytes.data()) % 4096, 0u);
  } catch (const RunEnded& end) {
    loaded.ExitCode = end.ExitCode;
  }
  loaded.ErrorOutput = platform.ErrorOutput();
  return loaded;
}

std::string Records(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    TestCall call;
    // The index makes each record different, so lost or reordered records are noticed when the
    // bytes are compared.
    call.Task = static_cast<std::uint16_t>(i);
    bytes += testing::RecordBytes(call);
  }
  return bytes;
}

TEST(LoadCallerLogTest, WholeRecords) {
  // 8001 is the full table: the limit itself still loads.
  for (std::size_t count : {std::size_t{1}, std::size_t{22}, std::size_t{8001}}) {
    Loaded loaded = Load(Records(count));
    EXPECT_EQ(loaded.ExitCode, 0) << count;
    EXPECT_EQ(loaded.Records, count);
  }
}

TEST(LoadCallerLogTest, BrokenLogsEndTheRunInBothBuilds) {
  struct Case { std::string name; std::string bytes; int exitCode; std::string_view reason; };
  // The order of the load's checks decides the codes. The size is held against the limit first, so
  // 8001 records and one byte end with 203, although the length is also no whole number of
  // records. Three records of zero bytes pass both length checks and fail only once they have been
  // left out and nothing remains.
  const Case cases[] = {
      {"empty", "", 100, "the caller log is empty"},
      {"ten records and 50 bytes", Records(10) + std::string(50, 'x'), 100, "broken record"},
      {"a piece of a record", std::string(127, 'x'), 100, "broken record"},
      {"8002 records", Records(8002), 203, "more than 8001 records"},
      {"8001 records and a piece", Records(8001) + "x", 203, "more than 8001 records"},
      {"records of zero bytes only", std::string(3 * 128, '\0'), 100, "only records of zero bytes"},
      // Records of zero bytes count against the limit: it is the file's.
      {"8001 records and one of zero bytes", Records(8001) + std::string(128, '\0'), 203, "more than 8001 records"},
  };
  for (const Case& c : cases) {
    for (BuildProfile profile : {CheckedBuild(), DosBuild()}) {
      Loaded loaded = Load(c.bytes, profile);
      EXPECT_EQ(loaded.ExitCode, c.exitCode) << c.name << " " << profile.Name;
      EXPECT_NE(loaded.ErrorOutput.find(std::string(profile.Name) + ": error " + std::to_string(c.exitCode) +
                                        ": read \"CALLERS.BBS\": "),
                std::string::npos)
          << loaded.ErrorOutput;
      EXPECT_NE(loaded.ErrorOutput.find(c.reason), std::string::npos) << loaded.ErrorOutput;
    }
  }
}


TEST(LoadCallerLogTest, BrokenLogsLeaveEverythingAsItWas) {
  for (const std::string& bytes : {std::string(), Records(10) + std::string(50, 'x'), Records(8002)}) {
    TempDir dir;
    dir.Write("KORVEN.CFG", testing::StandardConfig());
    dir.Write("CALLERS.BBS", bytes);
    testing::RunResult result = RunIn(dir);
    EXPECT_NE(result.ExitCode, 0);
    // Writing back only the whole records, or only the first 8001, would lose data, so the file
    // must still hold its exact bytes.
    EXPECT_EQ(dir.Read("CALLERS.BBS"), bytes);
    EXPECT_EQ(dir.Read(testing::kLoadFile), "");
    EXPECT_EQ(dir.Read(testing::kLastFile), "");
    // KORVEN's lock file is the one new name.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"AUSLAST.BBS", "CALLERS.BBS", "KORVEN.CFG", "KORVEN.LCK", "LASTCALL.BBS"}));
  }
}

TEST(LoadCallerLogTest, ALogFromTheStandardInputIsReadIntoMemoryAtAPage) {
  for (std::size_t count : {std::size_t{1}, std::size_t{8001}}) {
    const std::string bytes = Records(count);
    PlatformOptions options;
    options.Input = testing::MemoryFile(bytes);
    Platform platform(options);
    CallerLog log = LoadCallerLogOrEnd(platform, "");
    EXPECT_TRUE(testing::SameBytes(log.View(), bytes));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(log.Bytes.data()) % 4096, 0u);
    EXPECT_FALSE(log.Source.has_value());
    ReleaseCallerLog(log);
    testing::CloseDescriptor(options.Input);
  }
}

TEST(LoadCallerLogTest, StandardInputAsTheLog) {
  TempDir dir;
  // There is no CALLER line, unlike in the reference below, so the log comes from the standard
  // input.
  dir.Write("KORVEN.CFG", "AUSLAST load.bbs\r\nLASTCALL last.bbs\r\n");
  std::string log = Records(30);
  RunOptions options;
  options.Input = log;
  testing::RunResult fromInput = RunIn(dir, options);
  EXPECT_EQ(fromInput.ExitCode, 0) << fromInput.ErrorOutput;
  std::string lastFromInput = dir.Read("last.bbs");

  TempDir reference;
  reference.Write("KORVEN.CFG", "CALLER CALLERS.BBS\r\nAUSLAST load.bbs\r\nLASTCALL last.bbs\r\n");
  reference.Write("CALLERS.BBS", log);
  testing::RunResult fromFile = RunIn(reference);
  EXPECT_EQ(fromFile.ExitCode, 0);
  EXPECT_TRUE(testing::SameBytes(lastFromInput, reference.Read("last.bbs")));
  // The surviving records went to the standard output, after the banner.
  std::string banner = fromFile.Output;
  // Must stop the test on failure: substr below throws if the output is shorter than the banner.
  ASSERT_EQ(fromInput.Output.substr(0, banner.size()), banner);
  // The reference log is read after its run, so this compares with the rewritten file, not with
  // the input.
  EXPECT_TRUE(testing::SameBytes(fromInput.Output.substr(banner.size()), reference.Read("CALLERS.BBS")));
}

}  // namespace
}  // namespace korven
