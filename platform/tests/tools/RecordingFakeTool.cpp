// zz-fake-tool: stands in for an outside tool in tests of the code that runs it.
//
// Everything it does is set up in the folder named by ZZ_FAKE_TOOL_DIR:
//   calls          each run appends one line: its arguments (after the program
//                  name) separated by the byte 0x1f
//   <verb>.out     printed on standard output   (verb = the first argument,
//   <verb>.err     printed on standard error     letters, digits, '-' and '_'
//   <verb>.rc      the exit status (default 0)   only; "none" without one)
//   forward        when no <verb>.* file exists: the path of a program that is
//                  then run in its place with the same arguments
// Without ZZ_FAKE_TOOL_DIR it exits with status 127.

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dirEnv = std::getenv("ZZ_FAKE_TOOL_DIR");
  if (!dirEnv || !*dirEnv) return 127;
  const std::string dir = dirEnv;

  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\x1f';
    line += argv[i];
  }
  line += '\n';
  int fd = ::open((dir + "/calls").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return 126;
  ::close(fd);

  std::string verb = argc > 1 ? argv[1] : "none";
  for (char& c : verb)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';

  std::string out, err, rc;
  const bool hasOut = readFile(dir + "/" + verb + ".out", &out);
  const bool hasErr = readFile(dir + "/" + verb + ".err", &err);
  const bool hasRc = readFile(dir + "/" + verb + ".rc", &rc);
  std::string forward;
  if (!hasOut && !hasErr && !hasRc && readFile(dir + "/forward", &forward)) {
    while (!forward.empty() && std::isspace(static_cast<unsigned char>(forward.back())))
      forward.pop_back();
    std::vector<char*> args;
    args.push_back(forward.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(forward.c_str(), args.data());
    return 125;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return hasRc ? std::atoi(rc.c_str()) : 0;
}
