/*
 * Takes the user id and email out of a JWT's payload, the part between its first two dots.
 * readIdToken cuts that part out, decodes it, parses it as JSON and picks the claims; malformed
 * text or a missing id gives nullopt instead of an exception.
 */
#include "devserver/id_token.h"

#include <nlohmann/json.hpp>

namespace devserver {

namespace {

std::optional<std::string> base64UrlDecode(const std::string& text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-' || c == '+')
            v = 62;
        else if (c == '_' || c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            return std::nullopt;
        // Each character adds 6 bits, and a byte leaves once 8 are there. "TWE" is 19, 22, 4:
        // after 12 bits "M" comes out, after 10 bits "a", and the last 2 bits are dropped.
        buffer = (buffer << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace

std::optional<IdTokenClaims> readIdToken(const std::string& jwt) {
    const auto first = jwt.find('.');
    if (first == std::string::npos)
        return std::nullopt;
    const auto second = jwt.find('.', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const auto payload = base64UrlDecode(jwt.substr(first + 1, second - first - 1));
    if (!payload)
        return std::nullopt;
    const auto json = nlohmann::json::parse(*payload, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    IdTokenClaims claims;
    // The first non-empty string wins, so "sub" counts when "user_id" is absent, empty or of
    // another type.
    for (const char* key : {"user_id", "sub"}) {
        auto it = json.find(key);
        if (it != json.end() && it->is_string() && !it->get<std::string>().empty()) {
            claims.userId = it->get<std::string>();
            break;
        }
    }
    if (claims.userId.empty())
        return std::nullopt;
    if (auto it = json.find("email"); it != json.end() && it->is_string())
        claims.email = it->get<std::string>();
    return claims;
}

} // namespace devserver
