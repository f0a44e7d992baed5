#pragma once
// Installing a verified update bundle on Linux. The bundle is a gzip'd tar of the
// application folder (its contents at the archive root) or an AppImage. A folder install
// goes into a new folder named after the version, beside the running one (".../korvel/1.2.0"
// next to ".../korvel/1.1.2"), holding the program and its page together; the running
// folder is never touched, and a shared folder such as ~/.local/bin never is either.
// "current" beside them is repointed at the new version. Blocking: run on the blocking pool.
#include <QByteArray>
#include <QString>

#include "base/result.h"

namespace korvel {

// installPath: the running version's own folder (named after its version), or the AppImage
// file. executable: the program inside installPath that must exist (and be executable) in
// the new version. Returns the program to start next.
Result<QString> installBundle(const QByteArray& bundle, const QString& installPath, const QString& executable,
                              const QString& version);

}  // namespace korvel
