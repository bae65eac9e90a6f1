// A program the exec command may start in tests: appends each of its arguments on a line of its own to
// $QZ_STATE_DIR/argv.txt, then a line "--".
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* dir = std::getenv("QZ_STATE_DIR");
  if (!dir) return 2;
  FILE* out = std::fopen((std::string(dir) + "/argv.txt").c_str(), "a");
  if (!out) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
  std::fprintf(out, "--\n");
  std::fclose(out);
  return 0;
}
