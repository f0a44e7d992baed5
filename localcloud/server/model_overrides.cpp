/*
 * Holds the app's choice for each group under a mutex and decides, per group, whether it or the
 * environment applies.
 */
#include "model_overrides.h"

namespace localcloud {

QString ModelOverrides::prefix(Group group) {
  return group == Group::Ai ? QStringLiteral("KORVEL_AI_") : QStringLiteral("KORVEL_ASR_");
}

bool ModelOverrides::environmentSets(Group group, const QProcessEnvironment& env) {
  const QString start = prefix(group);
  for (const QString& name : env.keys()) {
    // A variable that is set but blank does not count as set.
    if (name.startsWith(start) && !env.value(name).trimmed().isEmpty()) return true;
  }
  return false;
}

void ModelOverrides::set(Group group, QProcessEnvironment values) {
  {
    std::lock_guard lock(mutex_);
    (group == Group::Ai ? ai_ : asr_) = std::move(values);
  }
  // Raised after the values are stored, so a reader who sees the new number also gets the new
  // values.
  ++generation_;
}

QProcessEnvironment ModelOverrides::effective(Group group, const QProcessEnvironment& env) const {
  if (environmentSets(group, env)) return env;
  std::lock_guard lock(mutex_);
  return group == Group::Ai ? ai_ : asr_;
}

}  // namespace localcloud
