#pragma once
// The answering half of `stop_transcription_capture`: answers the question in the live
// transcript the page accumulated, streaming the answer on the call's channel.
#include <QCoro/QCoroTask>
#include <QJsonObject>

#include "ai/instructions.h"
#include "core/app_context.h"
#include "core/events.h"

namespace korvel::ai {

inline constexpr qsizetype kTranscriptLimit = 18000;
inline const QString kNoSpeech = QStringLiteral("No speech was transcribed. Please try again and speak clearly.");

QCoro::Task<Result<QString>> runTranscriptAnswer(AppContext& ctx, QString transcript, RecentContext recentContext,
                                                 Channel channel);

// Trims the transcript, answers it, and returns {text, timestamp}.
QCoro::Task<Result<QJsonObject>> answerFinalTranscript(AppContext& ctx, QString liveTranscript,
                                                       RecentContext recentContext, Channel channel);

}  // namespace korvel::ai
