// CompressItem's clean-up; see qzcompressitem.h.
#include "qzcompressor/qzcompressitem.h"

#include <unistd.h>

// Closes whatever streams and descriptors a job still holds, then deletes its temporary output if
// one is still named.
CompressItem::~CompressItem() {
  if (gzSrc) gzclose(gzSrc);
  if (gzDest) gzclose(gzDest);
  if (hSrc >= 0) ::close(hSrc);
  if (hDest >= 0) ::close(hDest);
  if (!strTempDest.empty()) ::unlink(strTempDest.c_str());
}
