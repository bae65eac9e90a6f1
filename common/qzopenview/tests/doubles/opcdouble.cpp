// The console's message function for the tests: appends one line per call to the file that QZ_OPC_RECORD
// names, the six arguments separated by '|' (a null pointer as "(null)"), and returns the number in
// QZ_OPC_ANSWER (0 when unset).
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int opcmsg(int severity, const char* application,
                                                             const char* node, const char* text,
                                                             const char* group, const char* object) {
  const char* path = std::getenv("QZ_OPC_RECORD");
  if (path) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%d|%s|%s|%s|%s|%s\n", severity, application ? application : "(null)",
                   node ? node : "(null)", text ? text : "(null)", group ? group : "(null)",
                   object ? object : "(null)");
      std::fclose(f);
    }
  }
  const char* answer = std::getenv("QZ_OPC_ANSWER");
  return answer ? std::atoi(answer) : 0;
}
