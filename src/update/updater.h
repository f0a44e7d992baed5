#pragma once
// The updater service: manifest check, download, signature verification, install, restart.

namespace korvel {

class Updater {
 public:
  virtual ~Updater() = default;
};

}  // namespace korvel
