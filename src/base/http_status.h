#pragma once
// HTTP reason phrases (RFC 9110 and the IANA registry), shared by the AI proxy client's
// error texts and the local services' status lines.
#include <QString>

namespace korvel {

// Empty when the code is not registered.
QString httpReasonPhrase(int status);

}  // namespace korvel
