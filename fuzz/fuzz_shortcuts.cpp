// shortcuts.json and the edits made on it: any stored file is bound at start-up as the app
// does, then a few reassignments run; each either succeeds (file and hotkeys both hold the new
// accelerator) or fails leaving the file and the registered hotkeys exactly as they were.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/key_value_store.h"
#include "fuzz_support.h"
#include "platform/fake/fake_hotkeys.h"
#include "shortcuts/shortcut_store.h"

namespace {
QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ensureApplication();  // hotkeys are registered on the main thread
  fuzz::quietQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  static const QStringList kActions{"assist", "focus", "listen", "show", "unknown"};
  FuzzedDataProvider in(data, size);
  const std::string stored = in.ConsumeRandomLengthString(512);

  QDir(dir.path()).removeRecursively();
  QDir().mkpath(dir.path());
  const QString path = QDir(dir.path()).filePath(korvel::kShortcutsFile);
  {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return 0;
    out.write(stored.data(), qsizetype(stored.size()));
  }
  korvel::KeyValueStore store(dir.path());
  korvel::FakeGlobalShortcuts hotkeys;
  korvel::ShortcutSettings settings;
  settings.hotkeys = &hotkeys;
  settings.openFile = [&store] { return store.open(korvel::kShortcutsFile); };
  settings.handlerFor = [](const QString& action) {
    return kActions.indexOf(action) < 4 ? korvel::GlobalShortcuts::Handler([] {}) : korvel::GlobalShortcuts::Handler();
  };

  auto values = korvel::shortcutValues(settings);
  FUZZ_CHECK(values.ok() && values->size() == 4);
  for (const auto& [action, accelerator] : *values) (void)korvel::bindAction(settings, action, accelerator);

  while (in.remaining_bytes() > 0) {
    const QString action = kActions[in.ConsumeIntegralInRange<int>(0, 4)];
    const QString shortcut = QString::fromStdString(in.ConsumeRandomLengthString(48));
    const QByteArray fileBefore = fileBytes(path);
    const QStringList registeredBefore = hotkeys.registered();
    const auto result = korvel::setShortcut(settings, action, shortcut);
    if (result) {
      auto after = korvel::shortcutValues(settings);
      FUZZ_CHECK(after.ok());
      for (const auto& [name, text] : *after)
        if (name == action) FUZZ_CHECK(korvel::sameHotkey(text, shortcut), shortcut);
      FUZZ_CHECK(hotkeys.isRegistered(shortcut), shortcut);
    } else {
      FUZZ_CHECK(fileBytes(path) == fileBefore, result.error());
      FUZZ_CHECK(hotkeys.registered() == registeredBefore, result.error());
    }
  }
  return 0;
}
