/*
 * Answers JWT-bearer token requests on /oauth2/token with a made-up access token. tokenGrant
 * splits the assertion, decodes its three parts with base64UrlDecode, checks header and claims,
 * and only then tries the signature against the accepted keys; the first failed check answers
 * through refuse and ends the request. The key list is process-wide, shared by request handlers
 * and trustServiceAccountKey, and guarded by keysMutex.
 */
#include "devserver/oauth_routes.h"

#include "devserver/dev_server.h"

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace devserver {

namespace {

// Public half of config/demo-service-account.json (a throwaway demo key).
const char* const demoPublicKey = R"(-----BEGIN PUBLIC KEY-----
MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAsfISVWBTBYU6AtYm45QJ
gU0DYu5fIxmNq8cVUkcX1PDIgS9AgcltqGzhTknd2Yzj5Dd9kfMSJbD0DSW/tIhQ
mR/+lv8hCbiPyAQ44t6oUR5zEuyl6TKw0j/ZnGsMHuAEUmJ2mh5mkrQIuu8ykxIz
gOcHAYns8vuReCzqnKahYMEaajVlEV4ZeWBixBF9D16DD4dx6XMlQ8PO5AUIpPGZ
tJaTRXx8/hQblbON/4OeYpGxNdK/szkli0nuYRp32hX3BPxxwa87hyF8ZywOrH66
/CEASXvEJ+LJFiF4TknokQz39pORzrOPycaDMmEjLJNi7qoxkCxObF5tvMPmxeej
awIDAQAB
-----END PUBLIC KEY-----
)";

const char* const jwtBearer = "urn:ietf:params:oauth:grant-type:jwt-bearer";
// The scope claim must equal this text exactly, so a blank-separated list that contains it is
// refused.
const char* const cloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";

std::mutex& keysMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers hold keysMutex for as long as they use the returned reference, since a push_back may
// move the strings during a loop.
std::vector<std::string>& trustedKeys() {
    static std::vector<std::string> keys{demoPublicKey};
    return keys;
}

// Accepts unpadded base64url only: "=", "+" and "/" in the input fail the isalnum test, because
// just "-" and "_" are translated.
std::optional<std::string> base64UrlDecode(const std::string& text) {
    std::string b64 = text;
    for (char& c : b64) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (!std::isalnum(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    // EVP_DecodeBlock needs whole groups of four characters, so the padding that JWTs leave out is
    // put back.
    while (b64.size() % 4)
        b64 += '=';
    std::string out(b64.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()),
                                  int(b64.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes. "QQ" becomes "QQ==", which yields 3
    // bytes; taking off the 2 padding characters leaves the single byte "A".
    size_t padding = 0;
    for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i)
        ++padding;
    out.resize(size_t(n) - padding);
    return out;
}

bool verifiesWith(const std::string& publicKeyPem, const std::string& signingInput,
                  const std::string& signature) {
    // The BIO reads the caller's buffer without copying it, so publicKeyPem must outlive it. Text
    // that is not a PEM public key leaves key null and the result false.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.data(), int(publicKeyPem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr,
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                EVP_MD_CTX_free);
    const bool ok =
        key && ctx &&
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(),
                         reinterpret_cast<const unsigned char*>(signingInput.data()),
                         signingInput.size()) == 1;
    // Failed attempts leave entries in OpenSSL's per-thread error queue; clearing it keeps them
    // from being taken for the error of a later OpenSSL call on this thread.
    ERR_clear_error();
    return ok;
}

// Tries the keys in order until one fits; the header's key id plays no part. The lock is held
// through the verifications, so concurrent requests take turns here.
bool signatureTrusted(const std::string& signingInput, const std::string& signature) {
    std::lock_guard lock(keysMutex());
    for (const auto& key : trustedKeys())
        if (verifiesWith(key, signingInput, signature))
            return true;
    return false;
}

// A missing member and one that is not a string both read as "", which then fails the caller's
// comparison with a fixed text.
std::string textMember(const nlohmann::json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void refuse(httplib::Response& res, const std::string& error, const std::string& description) {
    res.status = 400;
    res.set_content(nlohmann::ordered_json{{"error", error}, {"error_description", description}}
                        .dump(),
                    "application/json");
}

// Gives two digits per byte, high half first: 0xa7 becomes "a7", and 24 bytes become 48
// characters.
std::string randomHex(int bytes) {
    std::vector<unsigned char> raw(size_t(bytes), 0);
    RAND_bytes(raw.data(), bytes);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The JWT-bearer grant for service accounts (RFC 7523), as Google's token endpoint answers it.
void tokenGrant(const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("grant_type") != jwtBearer)
        return refuse(res, "unsupported_grant_type", "Invalid grant_type.");
    const std::string assertion = req.get_param_value("assertion");
    const size_t dot1 = assertion.find('.');
    // With no first dot the npos is passed on, so the next test covers both missing dots. In
    // "a.b.c" the dots are at 1 and 3, and a third dot is refused.
    const size_t dot2 = dot1 == std::string::npos ? dot1 : assertion.find('.', dot1 + 1);
    if (dot2 == std::string::npos || assertion.find('.', dot2 + 1) != std::string::npos)
        return refuse(res, "invalid_grant", "Invalid JWT: not three parts.");
    const auto headerText = base64UrlDecode(assertion.substr(0, dot1));
    const auto claimsText = base64UrlDecode(assertion.substr(dot1 + 1, dot2 - dot1 - 1));
    const auto signature = base64UrlDecode(assertion.substr(dot2 + 1));
    if (!headerText || !claimsText || !signature)
        return refuse(res, "invalid_grant", "Invalid JWT: bad encoding.");
    // Parsing with exceptions off turns malformed JSON into a discarded value, which is_object
    // below rejects.
    const auto header = nlohmann::json::parse(*headerText, nullptr, false);
    const auto claims = nlohmann::json::parse(*claimsText, nullptr, false);
    if (!header.is_object() || textMember(header, "alg") != "RS256")
        return refuse(res, "invalid_grant", "Invalid JWT: alg must be RS256.");
    // On a const json, operator[] requires the key to exist, so each contains comes before its
    // access. The integer tests refuse times such as 1.5.
    if (!claims.is_object() || !claims.contains("iss") || !claims["iss"].is_string() ||
        !claims.contains("iat") || !claims["iat"].is_number_integer() ||
        !claims.contains("exp") || !claims["exp"].is_number_integer())
        return refuse(res, "invalid_grant", "Invalid JWT: iss, iat and exp are required.");
    // Only the end of the audience is compared, so the token may name whatever host and port the
    // server is reached by.
    const std::string aud = textMember(claims, "aud");
    const std::string suffix = "/oauth2/token";
    if (aud.size() < suffix.size() || aud.compare(aud.size() - suffix.size(), suffix.size(),
                                                  suffix) != 0)
        return refuse(res, "invalid_grant", "Invalid JWT: aud is not this token endpoint.");
    if (textMember(claims, "scope") != cloudPlatformScope)
        return refuse(res, "invalid_scope", "Invalid OAuth scope.");
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const long long iat = claims["iat"].get<long long>();
    const long long exp = claims["exp"].get<long long>();
    // With now at 1000, an iat of 1060 passes and 1061 does not, an exp of 1001 passes and 1000
    // does not, and the lifetime may be at most 3600 seconds.
    if (iat > now + 60 || exp <= now || exp - iat > 3600)
        return refuse(res, "invalid_grant",
                      "Invalid JWT: Token must be a short-lived token (60 minutes) and in a "
                      "reasonable timeframe.");
    // The signature covers the encoded header and claims with the dot between them, so the
    // received text is passed on, not the decoded parts.
    if (!signatureTrusted(assertion.substr(0, dot2), *signature))
        return refuse(res, "invalid_grant", "Invalid JWT Signature.");
    res.set_content(nlohmann::ordered_json{{"access_token", "ya29.devserver." + randomHex(24)},
                                           {"expires_in", 3599},
                                           {"token_type", "Bearer"}}
                        .dump(),
                    "application/json");
}

} // namespace

// The key is added without being parsed; it counts from the next signature check on and stays for
// the life of the process.
void trustServiceAccountKey(const std::string& publicKeyPem) {
    std::lock_guard lock(keysMutex());
    trustedKeys().push_back(publicKeyPem);
}

void registerOAuthRoutes(DevServer& server) {
    server.post("/oauth2/token", tokenGrant);
}

} // namespace devserver
