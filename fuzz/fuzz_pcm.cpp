// Audio from the sound server: buffers of any rate, channel count, layout and length go
// through the sources' callbacks into the tracks, and the live drain turns them into
// 20 ms chunks of 16 kHz PCM.
#include <QByteArray>

#include "audio/audio_tap.h"
#include "audio/live_pcm.h"
#include "fuzz_support.h"

namespace {
// A rate as a sound server could report it, or any double at all.
double consumeRate(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.PickValueInArray({8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0});
    case 1: return in.ConsumeIntegralInRange<int>(1, 768000);
    default: return in.ConsumeFloatingPoint<double>();
  }
}

template <typename T>
std::vector<T> consumeSamples(FuzzedDataProvider& in, size_t max) {
  std::vector<T> out(in.ConsumeIntegralInRange<size_t>(0, max));
  for (T& v : out) {
    if constexpr (std::is_floating_point_v<T>) v = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<float>(-1.5f, 1.5f)
                                                                      : in.ConsumeFloatingPoint<float>();
    else v = in.ConsumeIntegral<T>();
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  korvel::audio::Tracks tracks;
  korvel::audio::LiveState state;
  state.microphone = in.ConsumeBool();
  size_t chunks = 0;
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0: {  // one interleaved plane
        const auto samples = consumeSamples<float>(in, 2048);
        const korvel::AudioSampleBuffer::Plane plane{samples, in.ConsumeIntegralInRange<unsigned>(0, 64)};
        korvel::AudioSampleBuffer buffer{consumeRate(in), std::span(&plane, 1)};
        korvel::audio::stream_did_output(tracks, in.ConsumeBool() ? korvel::AudioOutputType::Audio
                                                                  : korvel::AudioOutputType::Microphone, buffer);
        break;
      }
      case 1: {  // planar channels of differing lengths
        std::vector<std::vector<float>> channels(in.ConsumeIntegralInRange(0, 8));
        for (auto& c : channels) c = consumeSamples<float>(in, 512);
        std::vector<korvel::AudioSampleBuffer::Plane> planes;
        for (auto& c : channels) planes.push_back({c, 1});
        korvel::AudioSampleBuffer buffer{consumeRate(in), planes};
        korvel::audio::stream_did_output(tracks, korvel::AudioOutputType::Audio, buffer);
        break;
      }
      case 2: {  // the microphone library's integer and float formats
        const unsigned channels = in.ConsumeIntegralInRange<unsigned>(0, 64);
        const double rate = consumeRate(in);
        const int format = in.ConsumeIntegralInRange(0, 2);
        if (format == 0) {
          const auto s = consumeSamples<std::int16_t>(in, 2048);
          korvel::audio::microphone_did_input(tracks.microphone, channels, rate, std::span<const std::int16_t>(s));
        } else if (format == 1) {
          const auto s = consumeSamples<std::uint16_t>(in, 2048);
          korvel::audio::microphone_did_input(tracks.microphone, channels, rate, std::span<const std::uint16_t>(s));
        } else {
          const auto s = consumeSamples<float>(in, 2048);
          korvel::audio::microphone_did_input(tracks.microphone, channels, rate, std::span<const float>(s));
        }
        break;
      }
      default: {  // the live drain, both track locks held as in the session
        auto system = tracks.system.lock();
        auto microphone = tracks.microphone.lock();
        if (system.poisoned() || microphone.poisoned()) break;
        const QStringList out = korvel::audio::drainLive(state, *system, *microphone);
        for (const QString& chunk : out) {
          FUZZ_CHECK(QByteArray::fromBase64(chunk.toLatin1()).size() == qsizetype(korvel::audio::kChunkSamples * 2));
        }
        chunks += size_t(out.size());
        FUZZ_CHECK(state.queue.size() < korvel::audio::kChunkSamples);
        FUZZ_CHECK(state.live_pos < korvel::audio::kCompactionUnit);
        break;
      }
    }
  }
  (void)chunks;
  return 0;
}
