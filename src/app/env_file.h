#pragma once
// The local environment file (".env"): KEY=VALUE lines loaded into the process environment
// at start-up. A variable that is already set keeps its value.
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

// Reads and parses path, then sets each variable that is not set yet.
Result<void> loadFile(const QString& path);

// The start-up rule: try "../.env" relative to workDir; otherwise the first ".env" found in
// workDir or one of its parents. Returns the line to write to standard error.
QString loadForStartup(const QString& workDir);

}  // namespace korvel::env
