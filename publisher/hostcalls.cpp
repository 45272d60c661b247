// The warning for what host code threw.
#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"
#include "publisher/orvmetaobjectpublisher_p.h"
#include "publisher/orvparlonprotocol_p.h"

#include <cstdarg>
#include <cstdio>
#include <exception>

namespace W = OrvParlonWarnings;

HostObjectName HostObjectName::of(const OrvObject *object)
{
    if (!object)
        return {};
    return {object->metaObject()->className(), object};
}

std::string caughtExceptionText()
{
    try {
        throw;
    } catch (const std::exception &exception) {
        return exception.what();
    } catch (...) {
        return W::nonStandardException;
    }
}

std::string warnHostThrew(const char *action, std::string_view member, const char *preposition, HostObjectName object)
{
    std::string text = caughtExceptionText();
    OrvDebug warning = orvWarning();
    warning << W::hostThrew << action;
    if (!member.empty())
        warning << orvClientInput(member);
    if (object.className) {
        // The logger's form of an object, without the name it can no longer be asked for.
        char address[32];
        std::snprintf(address, sizeof address, "%p", object.address);
        warning << preposition << std::string_view(std::string(object.className) + "(" + address + ")");
    }
    warning << W::thrownText << orvClientInput(std::string_view(text));
    return text;
}

std::string formattedText(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(size > 0 ? std::size_t(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}
