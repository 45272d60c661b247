// The warning texts of the NATS transport, in one table so that tests compare
// against the very same texts. Each is a printf-style format; a session is
// named by its space and id ("alice/0f3c...").
#pragma once

namespace OrvNatsWarnings {

// %s: the servers, then the client's reason.
inline constexpr char cannotConnect[] = "NATS host cannot connect to %s: %s";
// %s: the subject, then the client's reason.
inline constexpr char cannotSubscribe[] = "NATS host cannot subscribe to %s: %s";
inline constexpr char badHostName[] =
    "NATS host name \"%s\" is not one subject token (letters, digits, '-' and '_'); not started";
inline constexpr char disconnected[] = "NATS host lost its server; reconnecting";
// %s: the server's address.
inline constexpr char reconnected[] = "NATS host reconnected to %s; sessions go on";
inline constexpr char closedForGood[] = "NATS host connection closed; every session ended";
// %s: the client's text for the error (a permission violation, a slow consumer).
inline constexpr char asyncError[] = "NATS host error: %s";
inline constexpr char badHello[] = "NATS hello with a space that is not a subject token; it was refused";
// %zu: the limit.
inline constexpr char tooManySessions[] = "NATS host has %zu sessions, its limit; a hello was refused";
inline constexpr char badFrame[] = "NATS session %s sent a frame that cannot be read; it was dropped";
inline constexpr char notObject[] = "NATS session %s sent text that is not a JSON object; it was dropped";
// %zu: the limit in bytes.
inline constexpr char messageTooBig[] = "NATS session %s sent a message larger than %zu bytes; the session was ended";
// %lld: the timeout in milliseconds.
inline constexpr char silent[] = "NATS session %s sent nothing for %lld ms; the session was ended";
// %zu: the limit.
inline constexpr char notAcknowledged[] = "NATS session %s left %zu messages unacknowledged; the session was ended";

} // namespace OrvNatsWarnings

// What a refused hello is answered with (the "error" member).
namespace OrvNatsHelloErrors {
inline constexpr char badSpace[] = "bad space";
inline constexpr char full[] = "too many sessions";
} // namespace OrvNatsHelloErrors
