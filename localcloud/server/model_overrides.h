#pragma once
// The model and recogniser the app's settings chose, handed to the local services in memory
// (keys included: never through a file, the command line or a child's environment). Each
// choice is written as the KORVEL_AI_* / KORVEL_ASR_* variables it stands for, so one parser
// reads both. The process environment wins: a group with any of its variables set there
// ignores the choice. Safe to use from any thread.
#include <QProcessEnvironment>
#include <QString>
#include <atomic>
#include <mutex>

namespace localcloud {

class ModelOverrides {
 public:
  enum class Group { Ai, Asr };

  static QString prefix(Group group);  // "KORVEL_AI_" or "KORVEL_ASR_"
  // Whether env sets any variable of the group (then the environment is in force).
  static bool environmentSets(Group group, const QProcessEnvironment& env);

  // Replaces a group's choice; an empty one means the built-in default.
  void set(Group group, QProcessEnvironment values);

  // The variables in force for the group: env's when it sets any, else the app's choice.
  QProcessEnvironment effective(Group group, const QProcessEnvironment& env) const;

  // Changes whenever a choice is replaced, so readers know when to rebuild.
  quint64 generation() const { return generation_.load(); }

 private:
  mutable std::mutex mutex_;
  QProcessEnvironment ai_;
  QProcessEnvironment asr_;
  std::atomic<quint64> generation_{0};
};

}  // namespace localcloud
