#pragma once

#include <optional>
#include <string>

namespace devserver {

// What the stand-in reads from a Firebase ID token. The Auth Emulator's tokens are not signed,
// so the payload is only decoded, never verified: this is test and demo infrastructure.
struct IdTokenClaims {
    std::string userId; // "user_id", else "sub"
    std::string email;  // "" when the token has none
};

// The claims of a JWT's payload, or none when the text is not a token with a user id.
std::optional<IdTokenClaims> readIdToken(const std::string& jwt);

} // namespace devserver
