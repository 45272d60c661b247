// The message protocol between the host and its clients: message types,
// member names and the texts of every warning the module writes.
//
// Each text is spelled here once; code and tests use these constants.
#pragma once

#include "platform/base/orvstring.h"
#include "platform/json/orvjson.h"

namespace OrvParlonProtocol {

// The "type" of every message, in either direction.
enum MessageType : int {
    TypeInvalid = 0,
    TypeSignal = 1,
    TypePropertyUpdate = 2,
    TypeInit = 3,
    TypeIdle = 4,
    TypeDebug = 5,
    TypeInvokeMethod = 6,
    TypeConnectToSignal = 7,
    TypeDisconnectFromSignal = 8,
    TypeSetProperty = 9,
    TypeResponse = 10,
};

// Member names, built once when the library is loaded and shared by every message.
struct Keys
{
    OrvString type{"type"};
    OrvString id{"id"};
    OrvString data{"data"};
    OrvString object{"object"};
    OrvString method{"method"};
    OrvString args{"args"};
    OrvString signal{"signal"};
    OrvString property{"property"};
    OrvString value{"value"};
    OrvString signals{"signals"};
    OrvString properties{"properties"};
    OrvString methods{"methods"};
    OrvString enums{"enums"};
    OrvString objectMarker{"__OrvObject*__"};
    // Extensions a client asks for in its init request, as members of
    // "extensions"; the init response lists those the host granted.
    OrvString extensions{"extensions"};
    OrvString readAfterCall{"readAfterCall"};
    // Sessions that resume: "resume" asks for one or presents its token;
    // a session's messages carry "seq", the client's "ack".
    OrvString resume{"resume"};
    OrvString token{"token"};
    OrvString received{"received"};
    OrvString resendFrom{"resendFrom"};
    OrvString resumed{"resumed"};
    OrvString grace{"grace"};
    OrvString seq{"seq"};
    OrvString ack{"ack"};
    OrvString errors{"errors"};
    // The error member of a failed call's answer (the errors extension).
    OrvString error{"error"};
    OrvString reason{"reason"};
    OrvString message{"message"};
};
extern const Keys keys;

} // namespace OrvParlonProtocol

// Warning texts. Streamed ones are pieces joined by blanks; the "%" ones are printf-style.
namespace OrvParlonWarnings {

// Message dispatch
inline constexpr const char unknownTransport[] = "Refusing to handle message of unknown transport:";
inline constexpr const char missingType[] = "JSON message object is missing the type property: %s";
inline constexpr const char missingId[] = "JSON message object is missing the id property: %s";
inline constexpr const char unknownObject[] = "Unknown object encountered";
inline constexpr const char registeredAfterInit[] =
    "Registered new object after initialization, existing clients won't be notified!";
inline constexpr const char debugPrefix[] = "DEBUG: ";
// Refusals of null arguments that would poison later broadcasts and descriptions.
inline constexpr const char nullTransport[] = "Refusing to connect a null transport";
inline constexpr const char nullObjectRegistration[] = "Refusing to register a null object under the id";
inline constexpr const char nullObjectDeregistration[] = "Refusing to deregister a null object";
// Registration is the channel's thread's: the tables and the clients' inits belong to it.
inline constexpr const char foreignThreadRegistration[] =
    "Refusing to register an object from a thread other than the channel's, under the id";

// Descriptions
inline constexpr const char nullObject[] = "null object given to MetaObjectPublisher - bad API usage?";
inline constexpr const char propertyCannotNotify[] =
    "Property '%s'' of object '%s' has no notify signal, is not bindable and is not constant, value "
    "updates in HTML will be broken!";
inline constexpr const char invalidPropertyInfo[] = "Invalid property info encountered:";

// Invocation
inline constexpr const char noCandidates[] = "No candidates found for";
inline constexpr const char noCandidatesWith[] = "with";
inline constexpr const char noCandidatesArguments[] = "arguments on object";
inline constexpr const char ambiguousOverloads[] = "Ambiguous overloads for method ";
inline constexpr const char ambiguousChoosing[] = ". Choosing ";
inline constexpr const char unknownMethodIndex[] = "Cannot invoke method of unknown index";
inline constexpr const char onObject[] = "on object";
inline constexpr const char fullStop[] = ".";
inline constexpr const char invalidMethod[] = "Cannot invoke invalid method on object";
inline constexpr const char nonPublicMethod[] = "Cannot invoke non-public method";
inline constexpr const char additionalArguments[] = "Ignoring additional arguments while invoking method";
inline constexpr const char additionalArgumentsColon[] = ":";
inline constexpr const char additionalArgumentsGiven[] = "arguments given, but method only takes";
inline constexpr const char formalParameter[] = "Cannot convert formal parameter";
inline constexpr const char formalParameterFrom[] = "from";
inline constexpr const char formalParameterInCall[] = "in call to";
inline constexpr const char unknownProperty[] = "Cannot set unknown property";
inline constexpr const char ofObject[] = "of object";
inline constexpr const char couldNotWrite[] = "Could not write value";
inline constexpr const char toProperty[] = "to property";
inline constexpr const char notDeletingNonWrapped[] = "Not deleting non-wrapped object";

// Argument conversion
inline constexpr const char noWrappedObject[] = "No wrapped object";
inline constexpr const char nonObjectArgument[] = "Cannot not convert non-object argument";
inline constexpr const char toObjectPointer[] = "to OrvObject*.";
inline constexpr const char couldNotConvert[] = "Could not convert argument";
inline constexpr const char toTargetType[] = "to target type";
// Where, in place of the closing "." when the conversion was for a call or a write.
inline constexpr const char inArgument[] = "in argument";
inline constexpr const char ofMethod[] = "of method";
inline constexpr const char forProperty[] = "for property";

// Signal forwarding
inline constexpr const char cannotFindSignal[] = "Cannot find signal with index %d of object %s";
inline constexpr const char connectFailed[] =
    "SignalHandler: OrvMetaObject::connect returned false. Unable to connect to";
inline constexpr const char unregisteredArgumentType[] =
    "Don't know how to handle '%s', use orvRegisterMetaType to register it.";

// Property updates
inline constexpr const char mergedUpdates[] =
    "Client does not send idle; its queued property updates were merged into one message:";

// Asynchronous results
inline constexpr const char resultLists[] = "Result lists in a OrvFuture return value are not supported!";

// Exceptions of host code: "Host code threw while", what ran, the member, the
// object when there is one, ":", the exception's text.
inline constexpr const char hostThrew[] = "Host code threw while";
inline constexpr const char callingMethod[] = "calling method";
inline constexpr const char readingProperty[] = "reading property";
inline constexpr const char writingProperty[] = "writing property";
inline constexpr const char convertingValue[] = "converting a value of type";
inline constexpr const char takingFutureResult[] = "taking the result of a future of type";
inline constexpr const char forwardingSignal[] = "forwarding signal";
inline constexpr const char handlingMessage[] = "handling a message of type";
inline constexpr const char sendingUpdates[] = "sending property updates";
inline constexpr const char sendingMessage[] = "sending a message";
inline constexpr const char thrownText[] = ":";
// The text of an exception whose type does not derive from std::exception.
inline constexpr const char nonStandardException[] = "an exception not derived from std::exception";

} // namespace OrvParlonWarnings

// The reasons and messages of error answers (the "errors" extension). A
// reason is a stable code a client may test; a message says the same for a
// person and may change. The "%" ones are printf-style.
namespace OrvParlonErrors {

// The call's object id names no published object: destroyed, deregistered or never published.
inline constexpr const char unknownObject[] = "unknownObject";
inline constexpr const char unknownObjectMessage[] =
    "No published object \"%s\": it was destroyed, deregistered or never published";
// No method with that index, or no public method or slot of that name.
inline constexpr const char unknownMethod[] = "unknownMethod";
inline constexpr const char unknownMethodIndexMessage[] = "No public method or slot with index %d";
inline constexpr const char unknownMethodNameMessage[] = "No public method or slot named \"%s\"";
// Methods of that name exist, but none takes these arguments.
inline constexpr const char noMatchingOverload[] = "noMatchingOverload";
inline constexpr const char overloadCountMessage[] =
    "No overload of \"%s\" takes this number of arguments (%d); candidates: %s";
inline constexpr const char overloadFitMessage[] = "No overload of \"%s\" fits the arguments; candidates: %s";
inline constexpr const char candidateSeparator[] = ", ";
// An argument does not convert to its parameter's type.
inline constexpr const char badArgument[] = "badArgument";
inline constexpr const char badArgumentMessage[] = "Argument %d of %s does not convert to %s (got %s)";
// The method, or host code the call ran, threw: the message is the
// exception's text, unless the host hides it.
inline constexpr const char methodThrew[] = "methodThrew";
inline constexpr const char methodThrewHiddenMessage[] = "The method threw an exception";
// deleteLater() on an object that the host does not let clients delete.
inline constexpr const char deletionRefused[] = "deletionRefused";
inline constexpr const char deletionRefusedMessage[] = "The host does not let clients delete this object";
// The future the method returned was cancelled.
inline constexpr const char cancelled[] = "cancelled";
inline constexpr const char cancelledMessage[] = "The method's future was cancelled";
// The call could not be made for another reason.
inline constexpr const char callFailed[] = "callFailed";
inline constexpr const char callFailedMessage[] = "The call could not be made";

} // namespace OrvParlonErrors
