#pragma once
// Speech helpers the live benchmarks share: words of a transcript, and a sound file as the
// 16 kHz mono 16-bit samples the recogniser reads (converted by sox, without dither).
#include <QFile>
#include <algorithm>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench_speech {

inline QStringList words(const QString& text) {
  return text.toLower().remove(QRegularExpression("[^a-z' ]")).split(' ', Qt::SkipEmptyParts);
}

inline QString run(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  process.waitForFinished(60000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

inline std::vector<int16_t> rawPcm(const QString& wav, const QString& dir) {
  const QString raw = dir + "/audio.raw";
  run("sox", {"-D", wav, "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-L", raw});
  QFile file(raw);
  file.open(QIODevice::ReadOnly);
  const QByteArray bytes = file.readAll();
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
  return samples;
}

// Edit distance, and for each reference word the index of the heard word it matched (or -1).
inline int align(const QStringList& reference, const QStringList& heard, std::vector<int>& matched) {
  std::vector<std::vector<int>> d(reference.size() + 1, std::vector<int>(heard.size() + 1));
  for (qsizetype i = 0; i <= reference.size(); ++i) d[i][0] = int(i);
  for (qsizetype j = 0; j <= heard.size(); ++j) d[0][j] = int(j);
  for (qsizetype i = 1; i <= reference.size(); ++i)
    for (qsizetype j = 1; j <= heard.size(); ++j)
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (reference[i - 1] == heard[j - 1] ? 0 : 1)});
  matched.assign(reference.size(), -1);
  qsizetype i = reference.size(), j = heard.size();
  while (i > 0 && j > 0) {
    if (d[i][j] == d[i - 1][j - 1] + (reference[i - 1] == heard[j - 1] ? 0 : 1)) {
      if (reference[i - 1] == heard[j - 1]) matched[i - 1] = int(j - 1);
      --i, --j;
    } else if (d[i][j] == d[i - 1][j] + 1) {
      --i;
    } else {
      --j;
    }
  }
  return d[reference.size()][heard.size()];
}

}  // namespace bench_speech
