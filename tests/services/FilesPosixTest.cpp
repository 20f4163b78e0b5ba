// Tests of the file services that stand on what only POSIX systems have:
// FIFOs, device files, symbolic links, file modes, ending signals and
// /dev/full. Not built for Windows, whose own cases are in
// PlatformWindowsTest.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "services/Console.h"
#include "services/Files.h"
#include "tests/services/FilesFixture.h"

namespace {

// The null device exists and can be opened by anyone, so a null handle here shows that the kind of
// file decides, not whether the system's open succeeds.
TEST_F(FilesTest, OpenRefusesDevicesAndFifosWithoutWaiting) {
  EXPECT_EQ(OpenRead(u"/dev/null"), nullptr);
  // Mode 0600 gives the test's own user both directions, so permissions cannot be what refuses the
  // FIFO. A plain blocking open of it would hang the test, as nothing holds the other end.
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
  EXPECT_EQ(OpenRead(T(PathOf("fifo"))), nullptr);  // refused, not waited on
  EXPECT_EQ(OpenWrite(T(PathOf("fifo"))), nullptr);  // nothing reads it: refused, not waited on
}

TEST_F(FilesTest, OpenWriteCreatesAFileItsOwnerMayReadAndWrite) {
  FileRef created = OpenWrite(T(PathOf("new.txt")));
  ASSERT_NE(created, nullptr);
  CloseFile(*created);
  struct stat status {};
  ASSERT_EQ(::stat(PathOf("new.txt").c_str(), &status), 0);
  // Only the owner's bits are compared, since those of group and others depend on the umask the
  // tests run under.
  EXPECT_EQ(status.st_mode & 0600, 0600u);
}

TEST_F(FilesTest, OpenWriteNewRefusesALinkEvenToNothing) {
  ASSERT_EQ(::symlink(PathOf("nowhere").c_str(), PathOf("link").c_str()), 0);
  EXPECT_EQ(OpenWriteNew(T(PathOf("link"))), nullptr);
  // exists() looks at the link's target name itself: an open that followed the link would have
  // created that file.
  EXPECT_FALSE(std::filesystem::exists(PathOf("nowhere")));
}

// ------------------------------------------------------- Ending signals

TEST_F(FilesDeathTest, AnEndingSignalWritesOutOpenFilesAndEndsAsTheSignalDoes) {
  // Each signal gets a file of its own, so bytes saved under one signal cannot satisfy the check
  // of the next.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string path = PathOf("signal" + std::to_string(signal) + ".txt");
    // The block runs in a child process. KilledBySignal wants death by the signal itself, so a
    // handler that saved the files and then called exit would fail here.
    EXPECT_EXIT(
        {
          CatchEndSignals();
          FileRef out = OpenWrite(T(path));
          WriteString(*out, u"buffered");
          ::raise(signal);
        },
        ::testing::KilledBySignal(signal), "^$");
    EXPECT_EQ(ReadFileBytes(path), "buffered") << signal;
  }
}

TEST_F(FilesDeathTest, AHandleOverADescriptorIsWrittenOutAtASignalAndLeavesItOpen) {
  const std::string path = PathOf("stream.txt");
  // The order of the bytes is the proof: "flushed " takes offsets 0 to 7, the direct write 8 to
  // 14, and the second handle goes on at 15. The direct write also fails, giving status 3, if
  // CloseFile closed the descriptor.
  EXPECT_EXIT(
      {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        FileRef stream = OpenWriteDescriptor(descriptor);
        WriteByteString(*stream, "flushed ");
        FlushFile(*stream);
        CloseFile(*stream);  // the descriptor itself stays open
        if (::write(descriptor, "direct ", 7) != 7) ::_exit(3);
        CatchEndSignals();
        stream = OpenWriteDescriptor(descriptor);
        WriteByteString(*stream, "buffered");
        ::raise(SIGINT);
      },
      ::testing::KilledBySignal(SIGINT), "^$");
  EXPECT_EQ(ReadFileBytes(path), "flushed direct buffered");
  EXPECT_EQ(OpenWriteDescriptor(-1), nullptr);
}

TEST_F(FilesDeathTest, ASignalInsideABufferUpdateWaitsForItsEnd) {
  // The signal is noted while the buffer changes and acts as the update
  // closes: the bytes written after it are in the file, nothing twice.
  EXPECT_EXIT(
      {
        CatchEndSignals();
        FileRef out = OpenWrite(T(PathOf("deferred.txt")));
        WriteString(*out, u"before ");
        {
          BufferUpdate update;
          ::raise(SIGTERM);
          WriteString(*out, u"inside");
        }
        WriteString(*out, u" after");  // never reached
        EndProcess();
      },
      ::testing::KilledBySignal(SIGTERM), "^$");
  // A signal acting at once would leave just "before ", and one acting too late would add "
  // after".
  EXPECT_EQ(ReadFileBytes(PathOf("deferred.txt")), "before inside");
}

TEST_F(FilesDeathTest, ASignalIgnoredAtStartStaysIgnored) {
  // The signal must be set to ignored before CatchEndSignals runs, as nohup does for a program it
  // starts. If the ignoring were lost, the raise would end the child before EndProcess gives
  // status 0.
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        CatchEndSignals();
        FileRef out = OpenWrite(T(PathOf("ignored.txt")));
        WriteString(*out, u"run on");
        ::raise(SIGHUP);
        EndProcess();
      },
      ::testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(ReadFileBytes(PathOf("ignored.txt")), "run on");
}

// Opening /dev/full works but writing to it fails for lack of space, so an error shows up when
// buffered bytes go out, not when they are put in the buffer.
class FullDeviceDeathTest : public FilesTest {
 protected:
  void SetUp() override {
    // The base goes first because TearDown runs after a skip too and removes the folder made here.
    FilesTest::SetUp();
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  }
};

TEST_F(FullDeviceDeathTest, BufferedBytesThatCannotBeWrittenAreAWriteFailure) {
  FileRef full = OpenWrite(u"/dev/full");
  ASSERT_NE(full, nullptr);
  CloseFile(*full);  // nothing pending: nothing fails

  using Action = std::function<void(FileHandle&)>;
  // Each action pushes the pending bytes out by another route: close, seek, flush of the open
  // files, normal end, destruction, and a write too long to stay in the buffer.
  const Action cases[] = {
      [](FileHandle& f) { CloseFile(f); },
      [](FileHandle& f) { Seek(f, 0); },
      [](FileHandle&) { FlushOpenFiles(); },
      [](FileHandle&) { EndProcess(); },
      [](FileHandle& f) { delete &f; },
      [](FileHandle& f) { WriteString(f, Text(200'000, u'x')); },
  };
  // The handle is released from its FileRef, so the delete case frees it once and the owner's
  // destructor cannot cause the expected failure in the action's place.
  for (const Action& action : cases) {
    EXPECT_EXIT(
        {
          FileRef f = OpenWrite(u"/dev/full");
          WriteString(*f, u"pending");
          action(*f.release());
        },
        ::testing::ExitedWithCode(255), "^Error writing to stream$");
  }
}

TEST_F(FullDeviceDeathTest, AFailureStillWritesOutTheOtherFiles) {
  // The full device is opened between two ordinary files, so in either order of writing out, one
  // good file comes after the failing one. The message stays that of the read failure that began
  // the exit.
  EXPECT_EXIT(
      {
        FileRef first = OpenWrite(T(PathOf("first.txt")));
        WriteString(*first, u"first");
        FileRef full = OpenWrite(u"/dev/full");
        WriteString(*full, u"lost");
        FileRef last = OpenWrite(T(PathOf("last.txt")));
        WriteString(*last, u"last");
        RaiseReadFailure();
      },
      ::testing::ExitedWithCode(255), "^Error reading from stream$");
  EXPECT_EQ(ReadFileBytes(PathOf("first.txt")), "first");
  EXPECT_EQ(ReadFileBytes(PathOf("last.txt")), "last");
}

}  // namespace
