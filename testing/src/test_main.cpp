// GoogleTest main for every test program: sets up the sandbox before any test runs.
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace qz::testing {
namespace {

std::string& SandboxStorage() {
  static std::string dir;
  return dir;
}

void CreateSandbox() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/qztest.XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create the test sandbox");
  SandboxStorage() = templ;
  setenv("QZ_STATE_DIR", templ.c_str(), 1);
  setenv("QZ_REGISTRY", (templ + "/registry.db").c_str(), 1);
}

}  // namespace

const std::string& SandboxDir() { return SandboxStorage(); }

std::string BinDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace qz::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qz::testing::CreateSandbox();
  const pid_t owner = getpid();
  int rc = RUN_ALL_TESTS();
  if (getpid() == owner) {
    std::error_code ec;
    std::filesystem::remove_all(qz::testing::SandboxDir(), ec);
  }
  return rc;
}
