/*
 * Checks the result codes and pointer handling of the library's create and close functions. Each
 * takes the address of the caller's pointer: creating fills it, closing sets it back to null, and
 * a library reference must exist before a downloader can be created. Results seen here are 0 for
 * success, 30 for a pointer already filled and -3 for a bad argument.
 */
#include "download/DLELibrary.h"

#include <gtest/gtest.h>

#include "download/EngineLog.h"
#include "download/tests/support/EngineLogCapture.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;

TEST(DLELibraryTest, LibraryReferenceLifecycle) {
  EngineLogCapture log;
  DLELibRef* ref = nullptr;
  EXPECT_EQ(initializeLibRef(&ref), 0);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->word, 0u);
  EXPECT_TRUE(isEngineLogOpen());
  DLELibRef* first = ref;
  // A repeated call keeps the existing object but still writes the start banner and version, hence
  // two of each below and one "already initialized".
  EXPECT_EQ(initializeLibRef(&ref), 30);
  EXPECT_EQ(ref, first);
  EXPECT_EQ(log.count("*******************start of Download****************"), 2);
  EXPECT_EQ(log.count("Zevado Version is 5.4.0.13"), 2);
  EXPECT_EQ(log.count("lib ref already initialized"), 1);

  EXPECT_EQ(closeLibRef(&ref), 0);
  EXPECT_EQ(ref, nullptr);
  EXPECT_TRUE(log.contains("*******************End****************\n\n"));
  EXPECT_FALSE(isEngineLogOpen());
  EXPECT_EQ(closeLibRef(&ref), -3);
  EXPECT_EQ(closeLibRef(nullptr), -3);
}

TEST(DLELibraryTest, DownloaderHandleLifecycle) {
  EngineLogCapture log;
  DLEFileDownloader* handle = nullptr;
  EXPECT_EQ(createFileDownloader(nullptr, &handle), -3);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(log.contains("createFileDownloader: invalid param"));

  DLELibRef* ref = nullptr;
  ASSERT_EQ(initializeLibRef(&ref), 0);
  EXPECT_EQ(createFileDownloader(ref, nullptr), -3);
  ASSERT_EQ(createFileDownloader(ref, &handle), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->isValid());
  DLEFileDownloader* same = handle;
  EXPECT_EQ(createFileDownloader(ref, &handle), 30);
  EXPECT_EQ(handle, same);

  EXPECT_EQ(closeFileDownloader(&handle), 0);
  EXPECT_EQ(handle, nullptr);
  // The first close left the pointer null, so a second one is a bad argument and not a double
  // free.
  EXPECT_EQ(closeFileDownloader(&handle), -3);
  EXPECT_EQ(closeFileDownloader(nullptr), -3);
  EXPECT_EQ(log.count("closeFileDownloader: invalid param"), 2);
  EXPECT_EQ(closeLibRef(&ref), 0);
}

}  // namespace
}  // namespace zevado
