/*
 * Checks copyFileBytes, which copies from a source descriptor's current position to its end into a
 * target descriptor and reports success as a bool. The copy is tested within one file system and
 * from /dev/shm to a disk folder. A target descriptor opened read-only must make it return false.
 */
#include "mail/message/file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "support/temp_dir.h"

namespace dz::mail {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes from the source's offset on arrive whole, within one file system (the kernel copies)
// and from memory-backed /dev/shm to a disk folder (another file system: the buffer copies, over
// more than one round).
TEST(FileCopyTest, CopiesFromTheOffsetToTheEndWithinAndAcrossFileSystems) {
  testing::TempDir here;
  // Just over 3 MiB, an amount that is not a round size, filled from a generator with the fixed
  // seed 7 so that every run copies the same bytes.
  std::string bytes(3 * (1 << 20) + 17, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  for (const std::filesystem::path& sourceDir : {here.path(), std::filesystem::path("/dev/shm")}) {
    // Where /dev/shm does not exist, that pass is skipped.
    if (!std::filesystem::is_directory(sourceDir)) continue;
    SCOPED_TRACE(sourceDir.string());
    // The process id in the name keeps concurrent runs from sharing one file in /dev/shm.
    const std::filesystem::path source = sourceDir / ("dz-copy-" + std::to_string(::getpid()));
    const std::filesystem::path target = here.path() / "copy";
    std::ofstream(source, std::ios::binary) << bytes;
    const int from = ::open(source.c_str(), O_RDONLY);
    const int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    // Moving the source to byte 5 means the target must hold exactly the bytes from index 5
    // onward.
    ASSERT_EQ(::lseek(from, 5, SEEK_SET), 5);
    EXPECT_TRUE(copyFileBytes(from, to));
    ::close(from);
    ::close(to);
    EXPECT_TRUE(readFile(target) == bytes.substr(5));
    std::filesystem::remove(source);
    std::filesystem::remove(target);
  }
}

TEST(FileCopyTest, AFailedWriteIsReported) {
  testing::TempDir here;
  const std::filesystem::path source = here.path() / "source";
  std::ofstream(source, std::ios::binary) << "abc";
  const int from = ::open(source.c_str(), O_RDONLY);
  // A second descriptor on the same file, opened for reading only, so any write to it fails.
  const int readOnly = ::open(source.c_str(), O_RDONLY);
  EXPECT_FALSE(copyFileBytes(from, readOnly));
  ::close(from);
  ::close(readOnly);
}

}  // namespace
}  // namespace dz::mail
