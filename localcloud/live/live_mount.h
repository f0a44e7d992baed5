#pragma once
// Mounts the live transcription socket on the local services.
namespace localcloud {
class LocalCloud;
}

namespace localcloud::live {

// Each connection must carry the access_token of a live lease (createLiveTranscriptionToken).
void mount(LocalCloud& cloud);

}  // namespace localcloud::live
