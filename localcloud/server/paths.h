#pragma once
// Where each service lives on the one port of the local services.
namespace localcloud::paths {

inline constexpr char kProxy[] = "/aiProxy";
inline constexpr char kLive[] =
    "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContentConstrained";
inline constexpr char kOAuthAuthorize[] = "/o/oauth2/v2/auth";
inline constexpr char kOAuthToken[] = "/oauth2/token";
inline constexpr char kIdentityToolkit[] = "/identitytoolkit.googleapis.com/v1/";
inline constexpr char kSecureToken[] = "/securetoken.googleapis.com/v1/token";
inline constexpr char kFirestore[] = "/v1/projects/";

}  // namespace localcloud::paths
