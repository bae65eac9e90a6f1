// QZLocalMediaAssistant: the operator's wizard that replaces the site's local advertising graphics from
// diskettes in drive A:.
#include "graphicstransferwizard.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: %s\n  Replaces the site's local graphics from the playlist and files on drive A:.\n", argv[0]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("qzlocalmediaassistant %s\n", QZ_VERSION_TEXT);
    return 0;
  }
  QApplication application(argc, argv);
  qz::lma::CGraphicsTransferWizard wizard;
  wizard.exec();
  return 0;
}
