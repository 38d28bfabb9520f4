#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/CaseText.h"
#include "platform/FdGuard.h"
#include "platform/FdIo.h"
#include "platform/PercentEncoding.h"
#include "platform/UrlText.h"

namespace {

TEST(PercentEncodingTest, KeepsUnreservedAndTheCallersOwn) {
  struct Case {
    std::string in;
    const char* alsoKept;
    const char* out;
  } cases[] = {
      {"Az09-._~", "", "Az09-._~"},
      {"a b/c?d=e&f%", "", "a%20b%2Fc%3Fd%3De%26f%25"},
      {"/a b/", "/", "/a%20b/"},
      {"it's (a)*!", "!*'()", "it's%20(a)*!"},
      {std::string("\xC3\xA9\0x", 4), "", "%C3%A9%00x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zzplatform::PercentEncoded(c.in, c.alsoKept), c.out) << c.in;
}

// The two ways back differ only on a "%" that starts no escape.
TEST(PercentEncodingTest, StrictFailsWhereKeepingMalformedCopies) {
  struct Case {
    const char* in;
    const char* strict;  // nullptr: refused
    const char* keeping;
  } cases[] = {
      {"a%41%6a%6A+b", "aAjj+b", "aAjj+b"},
      {"%2541", "%41", "%41"},
      {"", "", ""},
      {"ab%4", nullptr, "ab%4"},
      {"%zz1", nullptr, "%zz1"},
      {"%", nullptr, "%"},
      {"%4g%41", nullptr, "%4gA"},
  };
  for (const Case& c : cases) {
    std::string out = "kept";
    EXPECT_EQ(zzplatform::PercentDecodeStrict(c.in, out), c.strict != nullptr) << c.in;
    EXPECT_EQ(out, c.strict ? c.strict : "kept") << c.in;
    EXPECT_EQ(zzplatform::PercentDecodeKeepingMalformed(c.in), c.keeping) << c.in;
  }
  std::string nul;
  ASSERT_TRUE(zzplatform::PercentDecodeStrict("a%00b", nul));
  EXPECT_EQ(nul, std::string("a\0b", 3));
}

TEST(CaseTextTest, LowersAsciiOnly) {
  EXPECT_EQ(zzplatform::LowerCased("HTTPS://Host.EXAMPLE"), "https://host.example");
  EXPECT_EQ(zzplatform::LowerCased("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
}

TEST(UrlTextTest, SplitsAtSchemeAndFirstSlashOnly) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* authority;
    const char* path;
  } cases[] = {
      {"HTTPS://u:p@[::1]:8/a/b?q=/c#f", "HTTPS", "u:p@[::1]:8", "a/b?q=/c#f"},
      {"h:81", "", "h:81", ""},
      {"http://h/", "http", "h", ""},
      {"a://b://c/d", "a", "b:", "/c/d"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    const zzplatform::UrlTextParts parts = zzplatform::SplitUrlText(c.url);
    EXPECT_EQ(parts.scheme, c.scheme) << c.url;
    EXPECT_EQ(parts.authority, c.authority) << c.url;
    EXPECT_EQ(parts.path, c.path) << c.url;
  }
}

TEST(FdGuardTest, MovesOwnershipAndCloseReports) {
  zzplatform::FdGuard first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int fd = first.get();
  ASSERT_GE(fd, 0);
  zzplatform::FdGuard second(std::move(first));
  EXPECT_EQ(first.get(), -1);
  EXPECT_EQ(second.get(), fd);
  zzplatform::FdGuard third;
  third = std::move(second);
  EXPECT_EQ(third.get(), fd);
  EXPECT_TRUE(third.close());
  EXPECT_EQ(third.get(), -1);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // really closed
  EXPECT_TRUE(third.close());           // nothing held

  // A close that fails is reported, and the number is not kept to be closed again.
  zzplatform::FdGuard bad(1000000);
  EXPECT_FALSE(bad.close());
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(bad.get(), -1);
}

TEST(FdIoTest, FullReadRefusesTheEndAndUpToReadStopsThere) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  zzplatform::FdGuard readEnd(pipeFds[0]);
  zzplatform::FdGuard writeEnd(pipeFds[1]);
  char name[] = "/tmp/zz-fdio-XXXXXX";
  zzplatform::FdGuard file(::mkstemp(name));
  ASSERT_GE(file.get(), 0);
  ::unlink(name);
  ASSERT_TRUE(zzplatform::WriteAllToFd(file.get(), std::string("0123456789")));

  char buffer[16] = {};
  EXPECT_TRUE(zzplatform::ReadFullyAt(file.get(), buffer, 4, 6));
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_FALSE(zzplatform::ReadFullyAt(file.get(), buffer, 5, 6));

  size_t got = 99;
  EXPECT_TRUE(zzplatform::ReadUpToAt(file.get(), buffer, sizeof buffer, 3, &got));
  EXPECT_EQ(std::string(buffer, got), "3456789");
  EXPECT_TRUE(zzplatform::ReadUpToAt(file.get(), buffer, 4, 20, &got));
  EXPECT_EQ(got, 0u);
  // A descriptor that cannot be read at an offset fails with the system's reason.
  EXPECT_FALSE(zzplatform::ReadUpToAt(readEnd.get(), buffer, 4, 0, &got));
  EXPECT_EQ(errno, ESPIPE);
}

}  // namespace
