/*
 * Answers proxy requests without a model, by rearranging text the request already contains.
 * offlineAnswer picks a formatter from the operation, the images and the headings that open the
 * last user message. The formatters cut the text up by those fixed headings and line patterns, so
 * the patterns must match the prompts exactly. OfflineResponder::generate then delivers the result
 * whole or in paced fragments, depending on the operation.
 */
#include "offline_responder.h"

#include "base/abort_handle.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <algorithm>

namespace localcloud::proxy {
namespace {

const QString kAssistQuestion = "QUESTION:\n";
const QString kAssistEvidence = "\nREFERENCE EVIDENCE:\n";
const QString kTranscriptHeading = "TRANSCRIPT OF THE LIVE CONVERSATION:\n";
constexpr int kQuoteLimit = 600;
constexpr int kEvidenceLineLimit = 300;

// Collapses all whitespace, line breaks included, to single spaces before measuring. quoted relies
// on this: its one "> " prefix covers the whole text only because that text is a single line. A
// cut text can be one character longer than limit because of the ellipsis.
QString clip(const QString& text, int limit) {
  const QString simplified = text.simplified();
  return simplified.size() <= limit ? simplified : simplified.left(limit).trimmed() + "…";
}

QString quoted(const QString& text) { return "> " + clip(text, kQuoteLimit); }

// Returns distinct lower-case words of three or more characters, minus the stop words: "What is
// the rate limit?" gives "rate" and "limit". Words are not stemmed, so "limits" does not match
// "limit".
QSet<QString> keyWords(const QString& text) {
  static const QSet<QString> kStopWords = {"the",  "and",  "for",  "are",  "was",  "what", "who", "how", "why",
                                           "when", "where", "which", "with", "this", "that", "you", "your", "does",
                                           "did",  "can",  "could", "would", "should", "from", "have", "has",
                                           "about", "there", "their", "they", "will", "is", "it"};
  static const QRegularExpression kWord("[\\p{L}\\p{N}]+");
  QSet<QString> words;
  for (auto it = kWord.globalMatch(text.toLower()); it.hasNext();) {
    const QString word = it.next().captured();
    if (word.size() >= 3 && !kStopWords.contains(word)) words.insert(word);
  }
  return words;
}

// Evidence arrives as lines; a long transcript line is split into sentences so one can be picked.
QStringList evidenceUnits(const QString& evidence) {
  // The lookbehind matches only the space after the mark, so each sentence keeps its own
  // punctuation.
  static const QRegularExpression kSentenceEnd("(?<=[.!?])\\s+");
  QStringList units;
  for (const QString& line : evidence.split('\n')) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) continue;
    if (trimmed.size() <= kEvidenceLineLimit) {
      units << trimmed;
      continue;
    }
    for (const QString& sentence : trimmed.split(kSentenceEnd, Qt::SkipEmptyParts)) units << sentence.trimmed();
  }
  return units;
}

// Needs text that starts with the question heading and contains the evidence heading, which
// offlineAnswer checks first; the offsets below are computed without testing for a miss. The first
// evidence heading ends the question, and everything after it is evidence.
QString assistAnswer(const QString& text) {
  const qsizetype evidenceAt = text.indexOf(kAssistEvidence);
  const QString question = text.mid(kAssistQuestion.size(), evidenceAt - kAssistQuestion.size());
  const QString evidence = text.mid(evidenceAt + kAssistEvidence.size());
  QString answer = QString(kOfflineLabel) + "\n\n**Question**\n\n" + quoted(question) + "\n\n";
  const QStringList lines = relevantEvidenceLines(question, evidence, 3);
  if (lines.isEmpty()) {
    // Tells missing evidence apart from evidence that shares no key word with the question.
    answer += evidence.trimmed().isEmpty() ? "No reference evidence was supplied."
                                           : "None of the reference evidence mentions the question's key words.";
    return answer;
  }
  answer += "**Most relevant evidence**\n";
  for (const QString& line : lines) answer += "\n- " + clip(line, kEvidenceLineLimit);
  return answer;
}

// Quotes the last question heard, or the last sentence if there was no question. From "We ship
// Friday. Who tests it? Maybe us." it picks "Who tests it?", although another sentence follows.
QString transcriptAnswer(const QString& text) {
  static const QRegularExpression kSentence("[^.!?]+[.!?]*");
  const QString transcript = text.mid(kTranscriptHeading.size()).simplified();
  QString lastQuestion;
  QString lastSentence;
  for (auto it = kSentence.globalMatch(transcript); it.hasNext();) {
    const QString sentence = it.next().captured().trimmed();
    if (sentence.isEmpty()) continue;
    lastSentence = sentence;
    if (sentence.endsWith('?')) lastQuestion = sentence;
  }
  const QString heard = lastQuestion.isEmpty() ? lastSentence : lastQuestion;
  return QString(kOfflineLabel) + "\n\n**Heard in the conversation**\n\n" + quoted(heard) +
         "\n\nConfigure a model to get an answer to it.";
}

QString imageAnswer(const ProxyRequest& request) {
  const int count = request.imageCount();
  QString answer = QString(kOfflineLabel) + "\n\n" +
                   QStringLiteral("Received %1 screenshot%2. Reading images needs a model; configure one to have them "
                                  "analysed.")
                       .arg(count)
                       .arg(count == 1 ? "" : "s");
  const QString text = request.lastUserText().trimmed();
  if (!text.isEmpty()) answer += "\n\n**Your message**\n\n" + quoted(text);
  return answer;
}

struct SummaryItem {
  QString type;
  QString question;
  QString answer;
};

// Finds the numbered item lines first, then looks for each answer between the end of its line and
// the start of the next item, or the end of the text. "1. Type: chat Q: Why?" followed by the line
// "A: Because." gives chat, "Why?" and "Because.". An answer may span several lines.
std::vector<SummaryItem> summaryItems(const QString& text) {
  static const QRegularExpression kItemStart("^\\d+\\. Type: (.*?) Q: (.*)$", QRegularExpression::MultilineOption);
  std::vector<SummaryItem> items;
  std::vector<std::pair<qsizetype, qsizetype>> spans;  // where each item's line starts and ends
  for (auto it = kItemStart.globalMatch(text); it.hasNext();) {
    const auto match = it.next();
    items.push_back({match.captured(1), match.captured(2), {}});
    spans.emplace_back(match.capturedStart(), match.capturedEnd());
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const qsizetype end = i + 1 < items.size() ? spans[i + 1].first : text.size();
    const QString rest = text.mid(spans[i].second, end - spans[i].second);
    // The match ends before its line break, so the remainder starts with that break and an answer
    // on the very next line is found. Adding 4 skips the break, the "A", the colon and the space.
    const qsizetype answerAt = rest.indexOf("\nA: ");
    items[i].answer = answerAt >= 0 ? rest.mid(answerAt + 4).trimmed() : QString();
  }
  return items;
}

QString summaryAnswer(const QString& text) {
  const auto items = summaryItems(text);
  QString answer = QString(kOfflineLabel) + "\n\n## Summary\n\n";
  // With no items the reply stops here, without the recap line or the closing sections.
  if (items.empty()) return answer + "This session has no items yet.";
  answer += QStringLiteral("Assistant Q&A recap of %1 item%2, listed as captured; no model wrote this summary.\n")
                .arg(items.size())
                .arg(items.size() == 1 ? "" : "s");
  for (const auto& item : items) {
    answer += "\n- **" + (item.type.isEmpty() ? QString("item") : item.type) + ":** " + clip(item.question, 200);
    if (!item.answer.isEmpty()) answer += " — " + clip(item.answer, 200);
  }
  return answer + "\n\n## Decisions\n\nNone recorded.\n\n## Action items\n\nNone recorded.\n\n## Open questions\n\nNone recorded.";
}

// Returns bare JSON without the offline label, since a heading in front would make it unparsable.
// The topic is the first line starting with "Q: ", cut to 120 characters; a missing or blank one
// gets a generic phrase so that the prompts still read as sentences.
QString suggestionsAnswer(const QString& text) {
  static const QRegularExpression kQuestionLine("^Q: (.*)$", QRegularExpression::MultilineOption);
  const auto match = kQuestionLine.match(text);
  QString topic = clip(match.hasMatch() ? match.captured(1) : QString(), 120);
  if (topic.isEmpty()) topic = "the previous answer";
  const QJsonArray suggestions{
      QJsonObject{{"label", "Make it shorter"}, {"prompt", "Give a shorter answer to: " + topic}},
      QJsonObject{{"label", "Show an example"}, {"prompt", "Give one concrete example for: " + topic}},
      QJsonObject{{"label", "Go deeper"}, {"prompt", "Explain the reasoning in more depth for: " + topic}},
      QJsonObject{{"label", "Another approach"}, {"prompt", "Suggest a different approach to: " + topic}},
  };
  return QString::fromUtf8(QJsonDocument(suggestions).toJson(QJsonDocument::Compact));
}

}  // namespace

// Ranks evidence by how many distinct key words it shares with the question and returns at most
// limit units. For "What is the rate limit?", "The rate limit is 5" scores 2, "The limit resets
// daily" scores 1, and a unit sharing no word is left out. A question made only of stop words
// returns an empty list.
QStringList relevantEvidenceLines(const QString& question, const QString& evidence, int limit) {
  const QSet<QString> wanted = keyWords(question);
  struct Scored {
    int score;
    int index;
    QString line;
  };
  std::vector<Scored> scored;
  const QStringList units = evidenceUnits(evidence);
  for (int i = 0; i < units.size(); ++i) {
    const int score = static_cast<int>((keyWords(units[i]) & wanted).size());
    if (score > 0) scored.push_back({score, i, units[i]});
  }
  // A stable sort keeps units with equal scores in the order the evidence gave them.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  QStringList lines;
  for (const auto& entry : scored) {
    if (lines.size() == limit) break;
    lines << entry.line;
  }
  return lines;
}

// The order of the tests matters. Suggestions and summaries have their own output format and are
// settled by operation alone; for the rest, images win over text, and the known headings are tried
// before the message is simply quoted back.
QString offlineAnswer(const ProxyRequest& request) {
  const QString text = request.lastUserText();
  switch (request.op) {
    case ProxyOp::Suggestions:
      return suggestionsAnswer(text);
    case ProxyOp::Summary:
      return summaryAnswer(text);
    case ProxyOp::Chat:
    case ProxyOp::Image:
    case ProxyOp::Research:
      break;
  }
  if (request.imageCount() > 0) return imageAnswer(request);
  if (text.startsWith(kAssistQuestion) && text.contains(kAssistEvidence)) return assistAnswer(text);
  if (text.startsWith(kTranscriptHeading)) return transcriptAnswer(text);
  if (text.trimmed().isEmpty()) return QString(kOfflineLabel) + "\n\nThe message was empty.";
  return QString(kOfflineLabel) + "\n\n**Your message**\n\n" + quoted(text);
}

// Groups words into pieces of at least 24 characters; only the last may be shorter. "Configure a
// model to get an answer to it." becomes "Configure a model to get " (25 characters) and "an
// answer to it.". Joining the fragments restores the answer exactly, because whitespace stays
// attached to the word before it.
QStringList offlineFragments(const QString& answer) {
  // The second alternative catches whitespace at the very start, which has no word to attach to.
  static const QRegularExpression kPiece("\\S+\\s*|\\s+");
  QStringList fragments;
  QString current;
  for (auto it = kPiece.globalMatch(answer); it.hasNext();) {
    current += it.next().captured();
    if (current.size() >= 24) {
      fragments << current;
      current.clear();
    }
  }
  if (!current.isEmpty()) fragments << current;
  return fragments;
}

QCoro::Task<std::optional<QString>> OfflineResponder::generate(ProxyRequest request, TextSink onText,
                                                              std::shared_ptr<AbortHandle> abort) {
  const QString answer = offlineAnswer(request);
  // Other operations get the whole answer in one call, with no pause and no abort check.
  if (!isStreamingOp(request.op)) {
    onText(answer);
    co_return std::nullopt;
  }
  // A short pause between fragments lets the page show a real stream.
  for (const QString& fragment : offlineFragments(answer)) {
    if (abort && abort->isAborted()) co_return QString(kAbortedMessage);
    onText(fragment);
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(8);
    // Waiting on a timer returns control to the event loop, so an abort can arrive during the
    // pause and be seen before the next fragment.
    co_await pause;
  }
  co_return std::nullopt;
}

}  // namespace localcloud::proxy
