#pragma once

#include <string>

namespace devserver {

// Public keys (PEM, SubjectPublicKeyInfo) whose RS256 signatures the OAuth 2.0 token endpoint
// accepts, besides the demo service account's. Process-wide; for tests with their own keys.
void trustServiceAccountKey(const std::string& publicKeyPem);

} // namespace devserver
