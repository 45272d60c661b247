// Method invocation, overload resolution and property writes for clients.
#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvmetaobjectpublisher_p.h"
#include "publisher/orvparlonprotocol_p.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>

using namespace OrvParlonProtocol;
namespace W = OrvParlonWarnings;
namespace E = OrvParlonErrors;

namespace {

// The null result: what every call that fails gives.
OrvVariant nullResult() { return OrvVariant(OrvJsonValue(OrvJsonValue::Null)); }

// An overload with the sum of its argument scores; the lowest sum wins.
struct MethodCandidate
{
    OrvMetaMethod method;
    int badness;
};

// A small array that keeps up to 16 entries in place; only the n entries
// in use are constructed.
template<typename T, size_t Inline = 16>
class InvocationArray
{
public:
    // Exactly one of the two stores is used for the whole life of the array: 16 entries stay in
    // place, 17 go to the heap. Entries are value-initialised, so pointers start as null.
    explicit InvocationArray(size_t n) : m_size(n)
    {
        if (n > Inline)
            m_heap.resize(n);
        else
            std::uninitialized_value_construct_n(inlineData(), n);
    }
    // Only entries built in place need destroying by hand; the list destroys its own.
    ~InvocationArray()
    {
        if (m_size <= Inline)
            std::destroy_n(inlineData(), m_size);
    }
    // A copy would duplicate the raw bytes of live entries and destroy them twice.
    InvocationArray(const InvocationArray &) = delete;
    InvocationArray &operator=(const InvocationArray &) = delete;

    T *data() { return m_size > Inline ? m_heap.data() : inlineData(); }
    T &operator[](size_t i) { return data()[i]; }

private:
    T *inlineData() { return std::launder(reinterpret_cast<T *>(m_inline)); }

    size_t m_size;
    alignas(T) unsigned char m_inline[Inline * sizeof(T)];
    OrvList<T> m_heap;
};

// Signals and constructors are not callable by clients.
bool isPlainMethodOrSlot(const OrvMetaMethod &method)
{
    return method.methodType() == OrvMetaMethod::Method || method.methodType() == OrvMetaMethod::Slot;
}

using CallFailure = OrvMetaObjectPublisher::CallFailure;

void fail(CallFailure *failure, const char *reason, std::string message)
{
    if (!failure)
        return;
    failure->reason = reason;
    failure->message = std::move(message);
}

// Client input quoted in a message: escaped and cut like in the log.
std::string quoted(std::string_view text) { return orvEscapedText(text, orvClientInputLimit); }

// The signatures of the public methods and slots among `indices` that take
// `argumentCount` arguments (any number when negative), for a message.
std::string candidateList(const OrvMetaObject *metaObject, std::span<const int> indices, int argumentCount)
{
    std::string list;
    for (const int i : indices) {
        const OrvMetaMethod method = metaObject->method(i);
        if (method.access() != OrvMetaMethod::Public || !isPlainMethodOrSlot(method)
            || (argumentCount >= 0 && method.parameterCount() != argumentCount))
            continue;
        if (!list.empty())
            list += E::candidateSeparator;
        list += method.methodSignature().view();
    }
    return list;
}

} // namespace

OrvVariant OrvMetaObjectPublisher::invokeMethod(OrvObject *object, const OrvByteArray &methodName,
                                                const OrvJsonArray &args, CallFailure *failure)
{
    const OrvMetaObject *metaObject = object->metaObject();
    // The class remembers its methods by name; most names have one.
    const std::span<const int> named = metaObject->indicesOfMethodsNamed(methodName.view());
    InvocationArray<MethodCandidate> found(named.size());
    size_t count = 0;
    for (const int i : named) {
        const OrvMetaMethod method = metaObject->method(i);
        if (method.parameterCount() != args.size() || method.access() != OrvMetaMethod::Public
            || !isPlainMethodOrSlot(method))
            continue;
        found[count++] = {method, 0};
    }
    // A lone candidate needs no score, unless scoring it would warn: only an
    // object reference for an object-pointer parameter does.
    const auto scoringWarns = [](const OrvMetaMethod &method) {
        for (int k = 0; k < method.parameterCount(); ++k) {
            if (method.parameterMetaType(k).flags() & OrvMetaType::PointerToOrvObject)
                return true;
        }
        return false;
    };
    if (count > 1 || (count == 1 && scoringWarns(found[0].method))) {
        for (size_t c = 0; c < count; ++c)
            found[c].badness = methodOverloadBadness(found[c].method, args);
    }
    if (count == 0) {
        orvWarning() << W::noCandidates << orvClientInput(methodName) << W::noCandidatesWith << int(args.size())
                     << W::noCandidatesArguments << static_cast<const OrvObject *>(object) << W::fullStop;
        if (failure) {
            const std::string others = candidateList(metaObject, named, -1);
            if (others.empty()) {
                fail(failure, E::unknownMethod,
                     formattedText(E::unknownMethodNameMessage, quoted(methodName.view()).c_str()));
            } else {
                fail(failure, E::noMatchingOverload,
                     formattedText(E::overloadCountMessage, quoted(methodName.view()).c_str(), int(args.size()),
                                   others.c_str()));
            }
        }
        return nullResult();
    }
    const std::span<MethodCandidate> candidates(found.data(), count);
    if (count > 1) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const MethodCandidate &a, const MethodCandidate &b) { return a.badness < b.badness; });
    }
    if (candidates.size() >= 2 && candidates[0].badness == candidates[1].badness) {
        orvWarning().nospace() << W::ambiguousOverloads << methodName << W::ambiguousChoosing
                               << candidates[0].method.methodSignature();
    }
    OrvVariant result = invokeMethod(object, candidates[0].method, args, failure);
    // The best of several did not take the arguments: none did.
    if (failure && count > 1 && failure->reason == E::badArgument) {
        fail(failure, E::noMatchingOverload,
             formattedText(E::overloadFitMessage, quoted(methodName.view()).c_str(),
                           candidateList(metaObject, named, int(args.size())).c_str()));
    }
    return result;
}

OrvVariant OrvMetaObjectPublisher::invokeMethod(OrvObject *object, int methodIndex, const OrvJsonArray &args,
                                                CallFailure *failure)
{
    const OrvMetaMethod method = object->metaObject()->method(methodIndex);
    if (!method.isValid()) {
        orvWarning() << W::unknownMethodIndex << methodIndex << W::onObject << static_cast<const OrvObject *>(object)
                     << W::fullStop;
        fail(failure, E::unknownMethod, formattedText(E::unknownMethodIndexMessage, methodIndex));
        return nullResult();
    }
    return invokeMethod(object, method, args, failure);
}

OrvVariant OrvMetaObjectPublisher::invokeMethod(OrvObject *object, const OrvMetaMethod &method,
                                                const OrvJsonArray &args, CallFailure *failure)
{
    if (method.name() == "deleteLater") {
        if (!deleteWrappedObject(object))
            fail(failure, E::deletionRefused, E::deletionRefusedMessage);
        return nullResult();
    }
    const OrvObject *target = object;
    if (!method.isValid()) {
        orvWarning() << W::invalidMethod << target << W::fullStop;
        fail(failure, E::unknownMethod, formattedText(E::unknownMethodIndexMessage, method.methodIndex()));
        return nullResult();
    }
    if (method.access() != OrvMetaMethod::Public || !isPlainMethodOrSlot(method)) {
        orvWarning() << W::nonPublicMethod << method.name() << W::onObject << target << W::fullStop;
        fail(failure, E::unknownMethod, formattedText(E::unknownMethodIndexMessage, method.methodIndex()));
        return nullResult();
    }
    if (args.size() > method.parameterCount()) {
        orvWarning() << W::additionalArguments << method.name() << W::onObject << target << W::additionalArgumentsColon
                     << int(args.size()) << W::additionalArgumentsGiven << method.parameterCount() << W::fullStop;
    }
    return invokeMethod_helper(object, method, args, failure);
}

OrvVariant OrvMetaObjectPublisher::invokeMethod_helper(OrvObject *object, const OrvMetaMethod &method,
                                                       const OrvJsonArray &args, CallFailure *failure)
{
    const size_t n = size_t(method.parameterCount()) + 1;
    // In place up to 16 entries; never reallocated, so the argument pointers stay valid.
    InvocationArray<OrvVariant> values(n);
    InvocationArray<void *> arguments(n);
    InvocationArray<const char *> typeNames(n);
    InvocationArray<OrvMetaType> metaTypes(n);

    // The C++ names of parameter types without metatype, for the warnings;
    // reserved at the first one, so the pointers into it stay valid.
    OrvList<OrvByteArray> unregisteredTypeNames;
    // Converting the arguments, the call and the return value run host code
    // (converters, constructors, the method): what it throws fails this call.
    const HostObjectName target = HostObjectName::of(object);
    try {
        bool convertedAll = true;
        // Argument k did not convert to its parameter's type.
        const auto badArgument = [&](int k, const char *typeName) {
            fail(failure, E::badArgument,
                 formattedText(E::badArgumentMessage, k, method.methodSignature().constData(), typeName ? typeName : "",
                               orvJsonTypeName(args.at(orvsizetype(k)).type())));
        };
        for (size_t k = 0; k + 1 < n; ++k) {
            const OrvMetaType type = method.parameterMetaType(int(k));
            const bool present = orvsizetype(k) < args.size();
            OrvVariant value;
            const ConversionSite site{&method, int(k), nullptr, object};
            if (type.isValid()) {
                value = toVariant(args.at(orvsizetype(k)), type.id(), site);
            } else {
                if (unregisteredTypeNames.empty())
                    unregisteredTypeNames.reserve(n);
                unregisteredTypeNames.push_back(method.parameterTypeName(int(k)));
                warnNotConverted(args.at(orvsizetype(k)), unregisteredTypeNames.back().toStdString(), &site);
            }
            if (type.id() != OrvMetaType::Variant && value.metaType() != type) {
                // An object reference resolves to OrvObject*; the parameter may
                // want a subclass, which the pointer conversion checks.
                OrvVariant pointer = value;
                if ((type.flags() & OrvMetaType::PointerToOrvObject) && pointer.convert(type)) {
                    value = std::move(pointer);
                } else {
                    // A method never receives a value of another type than it
                    // declares: a missing argument is a default value, a present
                    // one that could not be converted fails the call.
                    if (present && type.isValid() && convertedAll) {
                        convertedAll = false;
                        badArgument(int(k), type.name());
                    }
                    value = OrvVariant(type);
                }
            }
            OrvVariant &stored = values[k + 1];
            stored = std::move(value);
            arguments[k + 1] = type.id() == OrvMetaType::Variant ? static_cast<void *>(&stored) : stored.data();
            typeNames[k + 1] = type.isValid() ? type.name() : unregisteredTypeNames.back().constData();
            metaTypes[k + 1] = type;
        }

        const OrvMetaType returnType = method.returnMetaType();
        typeNames[0] = returnType.name();
        metaTypes[0] = returnType;
        if (returnType.id() == OrvMetaType::Void || !returnType.isValid()) {
            arguments[0] = nullptr;
        } else if (returnType.id() == OrvMetaType::Variant) {
            arguments[0] = &values[0];
        } else {
            values[0] = OrvVariant(returnType);
            arguments[0] = values[0].data();
        }
        if (!convertedAll)
            return nullResult();

        // A call queued to the object's thread runs there later, outside
        // this catch: it gets its own. (A method with a result cannot be
        // queued; one with a parameter type without metatype neither.)
        bool queueable = arguments[0] == nullptr;
        for (size_t k = 1; k < n && queueable; ++k)
            queueable = metaTypes[k].isValid();
        if (queueable && object->thread() != OrvThread::currentThread()) {
            auto copies = std::make_shared<OrvList<OrvVariant>>();
            copies->reserve(n - 1);
            for (size_t k = 1; k < n; ++k)
                copies->push_back(values[k]);
            OrvMetaObject::invokeMethod(
                object,
                [object, method, copies, target, n] {
                    // Run only while the object lives (the posted call is dropped with it).
                    OrvList<void *> pointers(n, nullptr);
                    for (size_t k = 1; k < n; ++k) {
                        OrvVariant &value = (*copies)[k - 1];
                        pointers[k] = method.parameterType(int(k - 1)) == OrvMetaType::Variant
                                          ? static_cast<void *>(&value)
                                          : value.data();
                    }
                    try {
                        method.invoke(object, Orv::DirectConnection, int(n), pointers.data(), nullptr, nullptr);
                    } catch (...) {
                        warnHostThrew(W::callingMethod, method.methodSignature().view(), W::onObject, target);
                    }
                },
                Orv::QueuedConnection);
            return std::move(values[0]);
        }

        const int result = method.invoke(object, Orv::AutoConnection, int(n), arguments.data(), typeNames.data(),
                                         metaTypes.data());
        if (result == 0)
            return std::move(values[0]);
        if (result >= OrvMetaMethod::ParameterMismatch) {
            const int k = result - OrvMetaMethod::ParameterMismatch;
            const char *typeName = size_t(k) + 1 < n ? typeNames[size_t(k) + 1] : nullptr;
            // Class::signature is a byte array, so it prints in quotes like every signature.
            orvWarning() << W::formalParameter << k << W::formalParameterFrom << (typeName ? typeName : "")
                         << W::formalParameterInCall
                         << OrvByteArray(std::string(object->metaObject()->className())
                                         + "::" + method.methodSignature().toStdString());
            badArgument(k, typeName);
        } else {
            fail(failure, E::callFailed, E::callFailedMessage);
        }
    } catch (...) {
        // Neither the object nor the publisher is touched: the method may have destroyed either.
        const std::string text = warnHostThrew(W::callingMethod, method.methodSignature().view(), W::onObject, target);
        fail(failure, E::methodThrew, quoted(text));
    }
    return nullResult();
}

// For two JSON numbers, (int, double) scores 6 + 2 = 8 and (double, double) 2 + 2 = 4, so the
// second is called. The method must have at least as many parameters as there are arguments;
// invokeMethod has checked that.
int OrvMetaObjectPublisher::methodOverloadBadness(const OrvMetaMethod &method, const OrvJsonArray &args) const
{
    int badness = 0;
    for (orvsizetype i = 0; i < args.size(); ++i)
        badness += conversionScore(args.at(i), method.parameterType(int(i)));
    return badness;
}

void OrvMetaObjectPublisher::setProperty(OrvObject *object, int propertyIndex, const OrvJsonValue &value)
{
    const OrvMetaProperty property = object->metaObject()->property(propertyIndex);
    if (!property.isReadable()) {
        orvWarning() << W::unknownProperty << propertyIndex << W::ofObject << static_cast<const OrvObject *>(object);
        return;
    }
    const HostObjectName target = HostObjectName::of(object);
    bool written = false;
    try {
        // Converters and the setter are host code.
        OrvVariant converted;
        const ConversionSite site{nullptr, -1, property.name(), object};
        if (property.metaType().isValid())
            converted = toVariant(value, property.typeId(), site);
        else
            warnNotConverted(value, property.typeName(), &site);
        written = property.write(object, converted);
    } catch (...) {
        warnHostThrew(W::writingProperty, property.name(), W::ofObject, target);
        return;
    }
    if (!written) {
        orvWarning() << W::couldNotWrite << orvClientInput(value) << W::toProperty << property.name() << W::ofObject
                     << static_cast<const OrvObject *>(object);
    }
}
