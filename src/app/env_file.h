#pragma once
// The local environment file (".env"): KEY=VALUE lines loaded into the process environment
// at start-up. A variable that is already set keeps its value. Only the app's own settings
// are taken: a .env in some parent folder must not reach Qt, Chromium or the page loader.
#include <QString>
#include <utility>
#include <vector>

#include "base/result.h"

namespace korvel::env {

using Variables = std::vector<std::pair<QString, QString>>;

// Parses dotenv text: comments (#), blank lines, optional "export ", single-quoted
// (literal) and double-quoted (\n \t \" \\ escapes) values, unquoted values with trailing
// comments. An invalid line fails with its line number.
Result<Variables> parse(const QString& text);

// The names a .env may set: the OAuth client, the AI proxy address, KORVEL_DEBUG and the
// local model settings (KORVEL_AI_*, KORVEL_ASR_*).
bool isAllowedName(const QString& name);

// Reads and parses path, then sets each allowed variable that is not set yet; returns the
// names it ignored. A file not owned by this user, or writable by others, is refused.
Result<QStringList> loadFile(const QString& path);

// The start-up rule: try "../.env" relative to workDir; otherwise the first ".env" found in
// workDir or one of its parents. Returns the line(s) to write to standard error.
QString loadForStartup(const QString& workDir);

}  // namespace korvel::env
