/*
 * Maps a sample format to a short lower-case name; Other leaves the switch and gets "other", as
 * would an unlisted value.
 */
#include "platform/audio_input.h"

namespace korvel {

QString sampleFormatName(InputSampleFormat format) {
  switch (format) {
    case InputSampleFormat::I16:
      return QStringLiteral("i16");
    case InputSampleFormat::U16:
      return QStringLiteral("u16");
    case InputSampleFormat::F32:
      return QStringLiteral("f32");
    case InputSampleFormat::Other:
      break;
  }
  return QStringLiteral("other");
}

}  // namespace korvel
