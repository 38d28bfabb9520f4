#include "core/GunzipString.h"

#include <gtest/gtest.h>
#include <zlib.h>

using zevozo::GunzipString;

namespace {

// A gzip member of `data`, as a server would send it.
std::string gzip(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string zlibWrapped(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(data.data()), data.size()),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(GunzipStringTest, Table) {
  const std::string text = "Hello, gzip answer\n";
  const std::string big(20 * 1024 * 1024, 'z');  // ~1000:1
  const std::string gz = gzip(text);
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    std::string output;
  };
  const Case cases[] = {
      {"empty", "", true, ""},
      {"valid", gz, true, text},
      {"high ratio", gzip(big), true, big},
      {"empty content", gzip(""), true, ""},
      {"plain text", "not compressed at all", false, ""},
      {"zlib header", zlibWrapped(text), false, ""},
      {"truncated", gz.substr(0, gz.size() / 2), false, ""},
      {"missing trailer", gz.substr(0, gz.size() - 4), false, ""},
      {"first member only", gz + gzip("second"), true, text},
      {"corrupt", gz.substr(0, 12) + std::string(8, '\xFF') + gz.substr(20), false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(GunzipString(c.input, out), c.ok) << c.name;
    EXPECT_TRUE(out == c.output) << c.name << ": " << out.size() << " bytes";
  }
}

TEST(GunzipStringTest, OutputCapRefusesDecompressionBombs) {
  const std::string data(100000, 'q');
  const std::string gz = gzip(data);
  std::string out;
  EXPECT_TRUE(GunzipString(gz, out, data.size()));
  EXPECT_EQ(out.size(), data.size());
  bool tooLarge = true;
  EXPECT_TRUE(GunzipString(gz, out, data.size(), &tooLarge));
  EXPECT_FALSE(tooLarge);
  EXPECT_FALSE(GunzipString(gz, out, data.size() - 1, &tooLarge));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(tooLarge);
  // Failures of another kind are not "too large", even when they are long.
  EXPECT_FALSE(GunzipString(gz.substr(0, gz.size() - 4), out, data.size(), &tooLarge));
  EXPECT_FALSE(tooLarge);
  EXPECT_FALSE(GunzipString("not compressed at all", out, 4, &tooLarge));
  EXPECT_FALSE(tooLarge);
  EXPECT_EQ(zevozo::kGunzipMaxOutput, size_t{512} << 20);
}

}  // namespace
