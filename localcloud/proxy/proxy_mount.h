#pragma once
// Mounts the AI proxy on the local services: POST and HEAD at the proxy path, plus the
// model completion that other services (meeting notes) use when a model is configured.
namespace localcloud {
class LocalCloud;
}

namespace localcloud::proxy {

// Model settings come from the environment (KORVEL_AI_PROVIDER, KORVEL_AI_BASE_URL,
// KORVEL_AI_MODEL, KORVEL_AI_API_KEY) or, when it sets none, from the app's choice
// (LocalCloud::models(), followed as it changes); with neither the offline responder answers.
void mount(LocalCloud& cloud);

}  // namespace localcloud::proxy
