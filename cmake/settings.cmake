# Build-time settings: cloud mode, service addresses, OAuth client, update key.
# They reach the backend through build_settings.h and the page through Vite's env.
set(KORVEL_CLOUD_MODE "local" CACHE STRING "local (built-in services on 127.0.0.1) or firebase")
set_property(CACHE KORVEL_CLOUD_MODE PROPERTY STRINGS local firebase)
set(KORVEL_AI_PROXY_URL "" CACHE STRING "Hosted AI proxy address; empty in local mode (the local services answer)")
set(KORVEL_OAUTH_CLIENT_ID "" CACHE STRING "Google desktop OAuth client id (fallback for the environment variable)")
set(KORVEL_OAUTH_CLIENT_SECRET "" CACHE STRING "Google desktop OAuth client secret (fallback for the environment variable)")
set(KORVEL_OAUTH_AUTHORIZATION_URL "https://accounts.google.com/o/oauth2/v2/auth" CACHE STRING "Google OAuth 2.0 authorization endpoint (firebase mode)")
set(KORVEL_OAUTH_TOKEN_URL "https://oauth2.googleapis.com/token" CACHE STRING "Google OAuth 2.0 token endpoint (firebase mode)")
set(KORVEL_UPDATE_PUBKEY "" CACHE STRING "Base64 text wrapping the minisign public key of signed updates")
set(KORVEL_UPDATE_MANIFEST_URL "" CACHE STRING "Address of the signed-update manifest")
set(KORVEL_LIVE_HOST "" CACHE STRING "Live transcription host (firebase mode)")
set(KORVEL_LOCALCLOUD_PORT "0" CACHE STRING "Port of the in-process local services (0: any free port)")
