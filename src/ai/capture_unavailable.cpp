// Stand-in used only while the build has no screenshot area library.
#include "screenshot/capture_for_assist.h"

namespace korvel {

QCoro::Task<Result<QByteArray>> captureForAssist(AppContext&) {
  co_return fail(QStringLiteral("Screen capture is not available in this build."));
}

}  // namespace korvel
