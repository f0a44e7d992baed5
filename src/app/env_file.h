#pragma once
// The local environment file (".env"): KEY=VALUE lines loaded into the process environment
// at start-up. A variable that is already set keeps its value. Only the app's own settings
// are taken: a .env in some parent folder must not reach Qt, Chromium or the page loader.
#include <QString>
#include <QStringList>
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

// Names whose value is an address Korvel sends the user's requests (and sign-in token) to:
// AI_PROXY_URL, KORVEL_LOCALCLOUD_URL and every allowed name ending in _URL.
bool isEndpointName(const QString& name);

// An http(s) address on this machine's loopback interface: 127.0.0.0/8, ::1 or "localhost".
bool isLoopbackUrl(const QString& url);

// The address as it may be shown and logged: no user info, query or fragment.
QString displayUrl(const QString& url);

struct FileLoad {
  QStringList ignored;  // names Korvel does not use
  QStringList refused;  // endpoint names whose value leaves the machine
  QStringList set;      // names this file set
};

// Reads and parses path, then sets each allowed variable that is not set yet. An endpoint is
// taken from a file only when it is a loopback address: a cloned repository's .env must not
// send the user's questions and token elsewhere. A file not owned by this user, or writable by
// others, is refused.
Result<FileLoad> loadFile(const QString& path);

struct StartupLoad {
  QString report;  // the line(s) to write to standard error
  QString file;    // the file loaded, empty when none
  QStringList set;
};

// The start-up rule: try "../.env" relative to workDir; otherwise the first ".env" found in
// workDir or one of its parents.
StartupLoad loadForStartup(const QString& workDir);

struct EndpointOverride {
  QString name;
  QString address;  // displayUrl of the value
  QString source;   // the .env file that set it, or "the environment"
};

// Every endpoint name set now, with where it came from (envFile and fromFile: the start-up
// load), so the user can see where requests go.
std::vector<EndpointOverride> endpointOverrides(const QString& envFile, const QStringList& fromFile);

}  // namespace korvel::env
