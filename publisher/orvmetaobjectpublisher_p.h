// Helpers of the publisher's implementation, shared by its source files.
#pragma once

#include <string>
#include <string_view>

class OrvJsonValue;

// True for a flags type: a set of flags of an enumeration declared in a
// class, stored as an int and recognised by that enumeration.
bool isFlagsTypeId(int typeId);

class OrvMetaMethod;
class OrvObject;

// Numbers, booleans and text reach their plain JSON form (fromVariant)
// through every rule of the value path, unless a conversion registered by
// the host leads them elsewhere (to an object, a script value, a list, a map
// or JSON).
bool isPlainValue(int typeId);

// Where a client's value is converted, named by the warning of a value that
// does not convert: argument `argument` of `method`, or `property`, of `object`.
struct ConversionSite
{
    const OrvMetaMethod *method = nullptr;
    int argument = -1;
    const char *property = nullptr;
    const OrvObject *object = nullptr;
};

// The warning for an argument that could not be converted to `typeName`
// (empty when the type is unknown), naming where when `site` is given.
void warnNotConverted(const OrvJsonValue &value, std::string_view typeName, const ConversionSite *site = nullptr);

// ---------------------------------------------------------------------------
// Calls into host code. What host code throws is caught where the module
// calls it: unwinding further would leave the publisher's work half done and
// reach the transport's or the event loop's code, which ends the process.

// An object as a warning names it, by class and address, taken before host
// code runs: that code may destroy the object, so nothing of it is read later.
struct HostObjectName
{
    const char *className = nullptr;
    const void *address = nullptr;
    static HostObjectName of(const OrvObject *object);
};

// The text of the exception being handled: what() of a std::exception, a
// fixed text for anything else. Only inside a catch block.
std::string caughtExceptionText();

// Logs one warning for the exception being handled, thrown by host code
// while `action` ran on `member` (omitted when empty) of `object` (omitted
// without a class; `preposition` joins it), and gives the exception's text.
// Only inside a catch block.
std::string warnHostThrew(const char *action, std::string_view member, const char *preposition = nullptr,
                          HostObjectName object = {});

// printf-style text, for the messages of error answers.
std::string formattedText(const char *format, ...) __attribute__((format(printf, 1, 2)));
