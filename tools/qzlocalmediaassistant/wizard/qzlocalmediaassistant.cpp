// QZLocalMediaAssistant: the operator's wizard that replaces the site's local advertising graphics from
// diskettes in drive A:.
#include "graphicstransferwizard.h"
#include "qzoperatorcore/display.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: %s\n  Replaces the site's local graphics from the playlist and files on drive A:.\n", argv[0]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("qzlocalmediaassistant %s\n", QZ_VERSION_TEXT);
    return 0;
  }
  if (const std::string missing = qz::operatortools::MissingDisplay("qzlocalmediaassistant"); !missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 1;
  }
  QApplication application(argc, argv);
  qz::lma::CGraphicsTransferWizard wizard;
  // What the assistant could not reach as it started (its texts, the site's configuration) is shown before
  // any page; without its texts it has nothing to show and ends.
  if (wizard.ReportStartupFailure()) return 1;
  wizard.exec();
  return 0;
}
