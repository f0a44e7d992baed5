/*
 * Gathers the desktop's traits, the hotkey route with its triggers, and the settings pane check
 * into one JSON object. Its sources may be absent: with no platform the traits are those of a
 * default PlatformTraits, and with no hotkey service the route is "none" and the trigger map is an
 * empty object, so the keys stay the same.
 */
#include "system/platform_capabilities.h"

#include "core/app_context.h"
#include "core/services.h"
#include "platform/hotkeys.h"
#include "platform/platform.h"
#include "system/media_permissions.h"

namespace korvel {

QJsonObject platformCapabilities(AppContext& ctx) {
  const PlatformTraits traits = ctx.platform ? ctx.platform->traits : PlatformTraits{};
  GlobalShortcuts* hotkeys = ctx.services ? ctx.services->shortcuts.get() : nullptr;
  QJsonObject triggers;
  if (hotkeys) {
    for (const auto& [id, trigger] : hotkeys->desktopTriggers()) triggers.insert(id, trigger);
  }
  // When this is null, soundSettings becomes false, because the && below stops before
  // dereferencing it.
  MediaPermissions* permissions = ctx.platform ? ctx.platform->permissions.get() : nullptr;
  return QJsonObject{
      {QStringLiteral("clickThrough"), traits.clickThrough},
      {QStringLiteral("contentProtection"), traits.contentProtection},
      {QStringLiteral("desktopShortcuts"), triggers},
      {QStringLiteral("hotkeys"), hotkeys ? hotkeys->route() : QStringLiteral("none")},
      {QStringLiteral("screenCapture"), traits.screenCapture},
      {QStringLiteral("session"), traits.session},
      // Offer "Open system settings" only where the desktop has a sound settings window.
      {QStringLiteral("soundSettings"), permissions && settingsPaneAvailable(*permissions, MediaKind::Microphone)},
      {QStringLiteral("stayOnTop"), traits.stayOnTop},
  };
}

CommandResult platformCapabilitiesCommand(AppContext& ctx, const NoArgs&) { return QJsonValue(platformCapabilities(ctx)); }

}  // namespace korvel
