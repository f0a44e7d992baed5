#pragma once
// Captures the display under the pointer (or the main display) as an Rgba8Image at the
// display's native pixel resolution.
#include <QString>
#include <optional>

#include "base/result.h"
#include "platform/display_capture.h"
#include "screenshot/downscale.h"
#include "screenshot/rgba_image.h"

namespace korvel {

inline constexpr std::size_t kMaxDisplays = 16;

inline const QString kScreenCaptureBlocked = QStringLiteral(
    "Screen capture is blocked for Korvel. Open System Settings → Privacy & Security → Screen & System Audio "
    "Recording, enable Korvel, then quit and reopen the app.");

// Display choice, then capture; the error text is meant for the user.
Result<Rgba8Image> captureNearestMonitor(DisplayCapture& displays);

// The same capture already brought to logical pixels (as downscaleToLogical does), in one
// pass from the frame where that is a single halving. The pixels go into buffer, resized:
// pass one kept from an earlier capture so its pages are not faulted in again.
// rowDone sees the logical rows as the halving makes them (not called on other screens).
Result<Rgba8Image> captureNearestMonitorLogical(DisplayCapture& displays, PixelBuffer buffer,
                                               const RowDone& rowDone = {});

// The display under the pointer when it is active, else the first main display of the
// active list, else the first display of that list. active must not be empty.
DisplayId chooseDisplay(DisplayCapture& displays, const std::vector<DisplayId>& active);

// Keeps the first width*4 bytes of each whole row and turns B,G,R,A into R,G,B,A.
Result<Rgba8Image> repackBgra(const BgraFrame& frame);
// Same, into buffer (resized).
Result<Rgba8Image> repackBgra(const BgraFrame& frame, PixelBuffer buffer);

// The error a capture failure reaches the user as (missing access: AccessRefused).
Error mapCaptureError(const QString& error);

// Truncates toward zero, saturating at the int32 limits; NaN becomes 0.
std::int32_t saturatingInt32(double value);

}  // namespace korvel
