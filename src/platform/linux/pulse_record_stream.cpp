/*
 * Records from one PulseAudio source and hands the audio to a callback fragment by fragment.
 * create() makes the stream and hooks both library callbacks to the object, and connect() starts
 * it. From then on onRead passes data to onData_, while onState wakes waiting threads and reports
 * the end of the stream. Set the handlers before connect(), since a fragment that arrives without
 * one is dropped. disconnect() unhooks the callbacks first, so ending the stream on purpose is not
 * reported as a failure.
 */
#include "platform/linux/pulse_record_stream.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace korvel::pulse {

Result<std::unique_ptr<RecordStream>> RecordStream::create(Connection& connection, const char* name,
                                                           const pa_sample_spec& sampleSpec) {
  if (!pa_sample_spec_valid(&sampleSpec)) return fail(QStringLiteral("invalid sample format"));
  pa_stream* s = pa_stream_new(connection.context(), name, &sampleSpec, nullptr);
  if (!s) return fail(connection.lastError());
  // From here the object owns the stream, and its destructor releases it. The callbacks keep the
  // raw pointer, which stays valid when the unique_ptr is moved to the caller.
  std::unique_ptr<RecordStream> stream(new RecordStream(connection, s, sampleSpec));
  pa_stream_set_read_callback(s, &RecordStream::onRead, stream.get());
  pa_stream_set_state_callback(s, &RecordStream::onState, stream.get());
  return stream;
}

RecordStream::~RecordStream() {
  disconnect();
  pa_stream_unref(stream_);
}

void RecordStream::setHandlers(OnData onData, OnFailure onFailure) {
  onData_ = std::move(onData);
  onFailure_ = std::move(onFailure);
}

Result<void> RecordStream::connect(const QString& source, bool corked) {
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: server defaults
  // At 48000 Hz with two channels of 32-bit float, 20 ms is 960 frames of 8 bytes, so 7680 bytes.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec_));  // about 20 ms per callback
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (corked ? PA_STREAM_START_CORKED : 0));
  const QByteArray name = source.toUtf8();
  if (pa_stream_connect_record(stream_, name.constData(), &attr, flags) < 0) return fail(connection_.lastError());
  return {};
}

bool RecordStream::ready() const { return pa_stream_get_state(stream_) == PA_STREAM_READY; }

bool RecordStream::failed() const {
  const auto state = pa_stream_get_state(stream_);
  return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

Result<void> RecordStream::setCorked(bool corked) {
  bool done = false;
  auto finished = [](pa_stream*, int, void* userdata) {
    auto* d = static_cast<std::pair<bool*, pa_threaded_mainloop*>*>(userdata);
    *d->first = true;
    pa_threaded_mainloop_signal(d->second, 0);
  };
  std::pair<bool*, pa_threaded_mainloop*> data{&done, connection_.loop()};
  pa_operation* op = pa_stream_cork(stream_, corked ? 1 : 0, finished, &data);
  if (!op) return fail(connection_.lastError());
  auto waited = connection_.waitLocked([&] { return done || failed(); }, connection_.timeout());
  // done and data live in this stack frame, so an unfinished operation is cancelled to keep its
  // callback from writing to them after the return.
  if (!done) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!waited) return waited;
  if (failed()) return fail(connection_.lastError());
  return {};
}

void RecordStream::disconnect() {
  if (disconnecting_) return;
  disconnecting_ = true;
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  const auto state = pa_stream_get_state(stream_);
  // A stream that was never connected or has already ended has nothing to disconnect.
  if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(stream_);
}

void RecordStream::onRead(pa_stream* s, std::size_t, void* userdata) {
  auto* self = static_cast<RecordStream*>(userdata);
  const void* data = nullptr;
  std::size_t bytes = 0;
  std::vector<std::uint8_t> aligned;
  while (pa_stream_readable_size(s) > 0) {
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    if (data && self->onData_) {
      // The handler may read the bytes as floats, which need alignment, so a misaligned fragment
      // is copied first. Either pointer is good only during the call, because the fragment is
      // dropped right after it.
      if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) != 0) {
        aligned.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + bytes);
        data = aligned.data();
      }
      self->onData_(data, bytes);
    }
    pa_stream_drop(s);  // a hole (no data) is dropped too
  }
}

void RecordStream::onState(pa_stream* s, void* userdata) {
  auto* self = static_cast<RecordStream*>(userdata);
  pa_threaded_mainloop_signal(self->connection_.loop(), 0);
  const auto state = pa_stream_get_state(s);
  if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !self->disconnecting_ && !self->reported_) {
    self->reported_ = true;
    if (self->onFailure_) {
      self->onFailure_(state == PA_STREAM_FAILED ? self->connection_.lastError()
                                                 : QStringLiteral("stream ended"));
    }
  }
}

}  // namespace korvel::pulse
