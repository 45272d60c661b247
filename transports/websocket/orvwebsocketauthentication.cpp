/*
 * Looks up headers, cookies and query parameters in an upgrade request, and builds on them an
 * authenticator that compares a fixed token with what the client presents. Each lookup returns the
 * first match and gives an empty result for a missing name, so absent and empty look the same to
 * the caller. The authenticator owns its copy of the token, tries three places for it, and accepts
 * when at least one matches.
 */
#include "transports/websocket/orvwebsocketauthentication.h"

#include "platform/base/orvhex_p.h"

namespace {

// Folds ASCII letters only, independent of the locale; other bytes must be identical.
bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Decodes a query component: '+' becomes a space and "%41" becomes 4 * 16 + 1 = 65, 'A'. A
// malformed or cut-off escape is no error; its '%' is kept as it stands. A literal plus therefore
// has to arrive as "%2B".
std::string percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? orvHexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? orvHexDigitValue(text[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(char(high * 16 + low));
            i += 2;
        } else {
            out.push_back(text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

// Whether the two are equal, in a time that depends on their lengths only:
// a client cannot find the token byte by byte from the answer's timing.
bool sameInConstantTime(std::string_view presented, std::string_view expected)
{
    unsigned char difference = presented.size() == expected.size() ? 0 : 1;
    // Goes through all of `presented` even after a mismatch. The modulo keeps the index inside a
    // shorter `expected`: 5 bytes against 3 compare with positions 0, 1, 2, 0, 1. Such a repeat
    // cannot pass as equal, because the differing sizes have already set `difference`.
    for (std::size_t i = 0; i < presented.size(); ++i)
        difference |= static_cast<unsigned char>(presented[i] ^ expected[expected.empty() ? 0 : i % expected.size()]);
    return difference == 0 && !expected.empty();
}

} // namespace

std::string_view OrvWebSocketRequest::header(std::string_view name) const
{
    for (const auto &[field, value] : headers) {
        if (equalIgnoringCase(field, name))
            return value;
    }
    return {};
}

// Searches every Cookie header, not just the first. Cookie names are compared case-sensitively,
// unlike header names, and the value is returned as sent, without decoding or removing quotes.
std::string_view OrvWebSocketRequest::cookie(std::string_view name) const
{
    for (const auto &[field, value] : headers) {
        if (!equalIgnoringCase(field, "cookie"))
            continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t end = rest.find(';');
            const std::string_view pair = trimmed(rest.substr(0, end));
            // Only the first '=' separates name from value, so a value may contain more of them,
            // as base64 padding does.
            const std::size_t equals = pair.find('=');
            if (equals != std::string_view::npos && pair.substr(0, equals) == name)
                return pair.substr(equals + 1);
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }
    return {};
}

std::string OrvWebSocketRequest::query(std::string_view name) const
{
    const std::size_t start = target.find('?');
    if (start == std::string::npos)
        return {};
    std::string_view rest = std::string_view(target).substr(start + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('&');
        const std::string_view pair = rest.substr(0, end);
        const std::size_t equals = pair.find('=');
        // Split first and decoded afterwards, so an encoded '&' or '=' stays part of its name or
        // value: "?token=a%26b" gives "a&b". A name without '=' matches too, with an empty value.
        if (percentDecoded(pair.substr(0, equals)) == name)
            return equals == std::string_view::npos ? std::string() : percentDecoded(pair.substr(equals + 1));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

OrvWebSocketAuthenticator orvWebSocketTokenCheck(std::string token)
{
    return [token = std::move(token)](const OrvWebSocketRequest &request) {
        // Collected over all candidates without stopping at a match, so a wrong token in one place
        // does not spoil a right one in another.
        bool matched = false;
        auto check = [&](std::string_view candidate) {
            if (!candidate.empty())
                matched |= sameInConstantTime(candidate, token);
        };
        check(request.query("token"));
        const std::string_view authorization = trimmed(request.header("authorization"));
        // The scheme is matched in any case and includes its space, 7 characters in all. Since the
        // header is already trimmed, a bare "Bearer" has 6 and is skipped; the second trim drops
        // extra spaces before the token.
        if (authorization.size() > 7 && equalIgnoringCase(authorization.substr(0, 7), "bearer "))
            check(trimmed(authorization.substr(7)));
        check(request.cookie("parlon_token"));
        // Absent or wrong alike: the client is to authenticate (401).
        return matched ? OrvWebSocketAuthentication::accept()
                       : OrvWebSocketAuthentication::refuse(OrvWebSocketAuthentication::Unauthorized);
    };
}
