// qzrecordingservicehelper: stands in for the service layer's helper program in tests. It does nothing but
// append its arguments, one line per run ("restart Halvora 10000"), to service-helper-calls.txt in the state
// directory (QZ_STATE_DIR, the test's sandbox). Tests name it in QZ_SERVICE_HELPER (testing/servicehelper.h).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* dir = std::getenv("QZ_STATE_DIR");
  if (!dir || !*dir) return 1;
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  line += "\n";
  const std::string path = std::string(dir) + "/service-helper-calls.txt";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 1;
  flock(fd, LOCK_EX);
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return written ? 0 : 1;
}
