// The stand-in of the client library's ingest service accepts only the
// library's headers in their order and a styled body of events.

#include "testbed/LibraryIngestStandIn.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace zztestbed {
namespace {

using LibraryIngestHeaders = std::vector<std::pair<std::string, std::string>>;

// One request written as given (header order kept) on its own connection;
// the answer's status line.
std::string LibraryIngestExchange(int port, const LibraryIngestHeaders& headers, const std::string& body) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "no socket";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = std::string("POST ") + kLibraryIngestPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    // The length is counted from the body as given, so the server can tell where the request ends
    // while the connection stays open for the answer.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // A short write is treated like a failed connection: nothing is read and the answer stays
    // empty.
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[512];
      ssize_t n;
      // The status line may arrive in pieces, so reading goes on until a line end is in the
      // answer; a closed connection or a read error also ends the loop.
      while (answer.find("\r\n") == std::string::npos && (n = read(fd, buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  // Without a line end, find gives npos and the whole answer comes back. After a failed connection
  // that is an empty string, which matches neither status the test expects.
  return answer.substr(0, answer.find("\r\n"));
}

TEST(LibraryIngestStandInTest, ChecksTheLibrarysHeadersAndBody) {
  unsetenv("http_proxy");
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(LibraryIngestScript())) << server.error();
  const LibraryIngestHeaders good = {{"Content-Type", "application/json"},
                                     {"Connection", "close"},
                                     {"User-Agent", "Ruvodi Client/1.27.0.11"},
                                     {"X-Api-Key", "ruvodilib-mac-service"}};
  // Takes the headers by value, so good stays unchanged for the other rows. The new header goes
  // last, after X-Api-Key, which is the place where Authorization is accepted; bearerFirst has it
  // in front and is refused.
  auto with = [](LibraryIngestHeaders headers, const std::string& name, const std::string& value) {
    headers.emplace_back(name, value);
    return headers;
  };
  LibraryIngestHeaders swapped = good;
  // Puts User-Agent before Connection; names and values stay right, so the order alone is at
  // fault.
  std::swap(swapped[1], swapped[2]);
  LibraryIngestHeaders bearerFirst = {{"Authorization", "Bearer t"}};
  bearerFirst.insert(bearerFirst.end(), good.begin(), good.end());
  LibraryIngestHeaders wrongKey = good;
  wrongKey[3].second = "other";
  // The same events as the compact body further down, which is refused: only the line breaks, tabs
  // and spaces around the colon differ.
  const std::string styled = "{\n\t\"events\" : \n\t[\n\t\t{\n\t\t\t\"time\" : \"t\"\n\t\t}\n\t]\n}";
  const struct {
    LibraryIngestHeaders headers;
    std::string body;
    const char* error;
  } cases[] = {
      {good, styled, ""},
      {with(good, "Authorization", "Bearer t"), styled, ""},
      {with(good, "Authorization", "Basic t"), styled, "Authorization is not a bearer token"},
      {swapped, styled, "headers missing or out of order"},
      {bearerFirst, styled, "headers missing or out of order"},
      {wrongKey, styled, "wrong X-Api-Key"},
      {good, R"({"events":[{"time":"t"}]})", "body not in the styled layout"},
      {good, "{\n\t\"events\" : 1\n}", "no events array"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string status = LibraryIngestExchange(server.port(), c.headers, c.body);
    // An empty error text marks a row that must be accepted: row 0 expects 200, row 2 with its
    // Basic authorization expects 400.
    EXPECT_EQ(status, c.error[0] ? "HTTP/1.1 400 Bad Request" : "HTTP/1.1 200 OK") << i;
    const auto requests = RequestsTo(server, kLibraryIngestPath);
    // Refused requests are recorded too, so after row i there are i + 1 of them and requests[i] is
    // the one just sent.
    ASSERT_EQ(requests.size(), i + 1);
    EXPECT_EQ(requests[i]["library_ingest_error"].asString(), c.error) << i;
  }
  // Index 1 is the accepted row with "Bearer t"; the token is recorded without its scheme word.
  EXPECT_EQ(RequestsTo(server, kLibraryIngestPath)[1]["library_ingest"]["bearer"].asString(), "t");
}

}  // namespace
}  // namespace zztestbed
