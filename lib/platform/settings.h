// Fixed settings of the Tolvern Orlan platform that the connection needs.
#pragma once

namespace platform {

// Every personal access token of the platform begins with these 7 characters.
inline constexpr const char* kPersonalTokenPrefix = "tlo_pat";
// Issuer ("iss") of the access tokens that the platform's API hands out.
inline constexpr const char* kPlatformAPIIssuer = "https://api.orlan.tolvern.com";
// Claim holding the user's metadata: the maker's web origin and "/user/metadata".
inline constexpr const char* kUserMetadataClaim = "https://tolvern.com/user/metadata";
// Identity-service realm and client of the refresh-token exchange.
inline constexpr const char* kIdentityRealm = "tolvern";
inline constexpr const char* kIdentityClientID = "zuriduz-ez";

}  // namespace platform
