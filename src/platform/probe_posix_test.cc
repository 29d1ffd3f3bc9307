// SPDX-License-Identifier: MIT
// The probe and the display-file writes on named pipes and devices, which only POSIX
// systems make this way.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace korven {
namespace {

using testing::TempDir;

// A pipe that nobody reads would hold the run up forever, and so would reading one.
TEST(ProbeTest, PipesAndDevicesNeverHoldUpTheProbe) {
  TempDir dir;
  testing::PlatformOn on(dir);
  Platform& platform = *on;
  ASSERT_EQ(::mkfifo(dir.Path("pipe").c_str(), 0666), 0);
  EXPECT_FALSE(CanOpen(platform, "pipe", true));  // no reader
  EXPECT_FALSE(CanOpen(platform, "pipe", false));
  EXPECT_FALSE(CanOpen(platform, "/dev/null", false));
  EXPECT_TRUE(CanOpen(platform, "/dev/null", true));

  int reader = ::open(dir.Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(CanOpen(platform, "pipe", true));
  EXPECT_FALSE(CanOpen(platform, "pipe", false));
  ::close(reader);
}

// A display file that is a pipe with a reader is written as a whole, however slowly the
// reader takes it: the open does not wait, the writes do.
TEST(ProbeTest, DisplayFileOnAPipeWithAReaderIsWrittenWhole) {
  TempDir dir;
  testing::PlatformOn on(dir);
  Platform& platform = *on;
  ASSERT_EQ(::mkfifo(dir.Path("pipe").c_str(), 0666), 0);
  int reader = ::open(dir.Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ::fcntl(reader, F_SETFL, 0);
  // Holds the pipe open for writing until the end, so that the reader sees its end only then.
  int holder = ::open(dir.Path("pipe").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  const std::string bytes(300 * 1024, 'x');  // several times what a pipe holds
  std::string received;
  std::thread drain([&] {
    char buffer[4096];
    // Reads only once the writer has filled the pipe (64 KiB) and waits on it, so that
    // the write is seen to go on after a full pipe; 50 ms is long for filling 64 KiB.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (ssize_t count; (count = ::read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(count));
  });
  bool written = false;
  try {
    File file = platform.CreateOrEnd("pipe");
    written = file.IsOpen() && platform.WriteOrEnd(file, bytes) && platform.CloseOrEnd(file);
  } catch (const RunEnded&) {
  }
  ::close(holder);
  drain.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(received.size(), bytes.size());
  ::close(reader);
}

}  // namespace
}  // namespace korven
