#pragma once
// `get_platform_capabilities`: what this desktop lets Korvel do, so the page can say plainly
// what it cannot (a Wayland desktop: no hiding from screen sharing, hotkeys only through the
// desktop).
#include <QJsonObject>

#include "core/command_table.h"

namespace korvel {

// {clickThrough, contentProtection, desktopShortcuts: {action: the desktop's trigger},
//  hotkeys: "x11" | "portal" | "desktop-bindings", screenCapture: "x11" | "portal",
//  session: "x11" | "wayland", stayOnTop}
QJsonObject platformCapabilities(AppContext& ctx);

CommandResult platformCapabilitiesCommand(AppContext& ctx, const NoArgs&);

}  // namespace korvel
