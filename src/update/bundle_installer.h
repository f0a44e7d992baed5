#pragma once
// Installing a verified update bundle on Linux. The bundle is a gzip'd tar of the
// application directory (its contents at the archive root) or an AppImage. It is unpacked
// beside the running copy and switched in with one atomic rename, so any failure leaves
// the running version as it was. Blocking: run on the blocking pool.
#include <QByteArray>
#include <QString>

#include "base/result.h"

namespace korvel {

// installPath: the application directory, or the AppImage file. executable: the program
// inside installPath that must exist (and be executable) in the new version.
Result<void> installBundle(const QByteArray& bundle, const QString& installPath, const QString& executable);

}  // namespace korvel
