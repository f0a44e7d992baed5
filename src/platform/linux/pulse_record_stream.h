#pragma once
// A recording stream on a PulseAudio connection. Its callbacks run on the connection's loop
// thread. Every method is called with the loop locked; after disconnect() (or destruction)
// no callback runs again.
#include <functional>
#include <memory>

#include "platform/linux/pulse_connection.h"

namespace korvel::pulse {

class RecordStream {
 public:
  using OnData = std::function<void(const void* data, std::size_t bytes)>;
  using OnFailure = std::function<void(const QString& error)>;

  static Result<std::unique_ptr<RecordStream>> create(Connection& connection, const char* name, const pa_sample_spec& sampleSpec);
  ~RecordStream();

  void setHandlers(OnData onData, OnFailure onFailure);
  // Starts connecting to the source; ready() or failed() tells when it settled.
  Result<void> connect(const QString& source, bool corked);
  bool ready() const;
  bool failed() const;
  Result<void> setCorked(bool corked);
  void disconnect();
  const pa_sample_spec& sampleSpec() const { return spec_; }

 private:
  RecordStream(Connection& c, pa_stream* s, const pa_sample_spec& sampleSpec) : connection_(c), stream_(s), spec_(sampleSpec) {}
  static void onRead(pa_stream* s, std::size_t bytes, void* userdata);
  static void onState(pa_stream* s, void* userdata);
  Connection& connection_;
  pa_stream* stream_;
  pa_sample_spec spec_;
  OnData onData_;
  OnFailure onFailure_;
  bool disconnecting_ = false;
  bool reported_ = false;
};

}  // namespace korvel::pulse
