// Object descriptions and the set-up of property change tracking.
#include "platform/property/orvbindable.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"

#include <string>
#include <unordered_set>

using namespace OrvParlonProtocol;
namespace W = OrvParlonWarnings;

namespace {

OrvString latin1(const char *text) { return OrvString::fromLatin1(text ? std::string_view(text) : std::string_view()); }
OrvString latin1(const OrvByteArray &text) { return OrvString::fromLatin1(text.view()); }

OrvJsonArray methodEntry(const OrvString &name, int index)
{
    OrvJsonArray entry;
    entry.append(name);
    entry.append(index);
    return entry;
}

} // namespace

OrvJsonObject OrvMetaObjectPublisher::classInfoForObject(const OrvObject *object, OrvParlonAbstractTransport *transport)
{
    if (!object) {
        orvWarning() << W::nullObject;
        return OrvJsonObject();
    }
    // No lock: reading properties runs host code; wrapping their values
    // takes the lock for each table it touches.
    OrvJsonArray signalsArray;
    OrvJsonArray methodsArray;
    OrvJsonArray propertiesArray;
    OrvJsonObject enums;
    std::unordered_set<OrvString> takenNames;
    std::unordered_set<int> notifySignals;
    const OrvMetaObject *metaObject = object->metaObject();

    for (int i = 0; i < metaObject->propertyCount(); ++i) {
        const OrvMetaProperty property = metaObject->property(i);
        const OrvString name = latin1(property.name());
        takenNames.insert(name);
        OrvJsonArray entry;
        entry.append(i);
        entry.append(name);
        OrvJsonArray notify;
        if (property.hasNotifySignal()) {
            const int notifyIndex = property.notifySignalIndex();
            notifySignals.insert(notifyIndex);
            const OrvByteArray signalName = property.notifySignal().name();
            const std::string_view propertyName(property.name());
            if (signalName.size() == orvsizetype(propertyName.size()) + 7 && signalName.endsWith("Changed")
                && signalName.startsWith(propertyName)) {
                notify.append(1);
            } else {
                notify.append(latin1(signalName));
            }
            notify.append(notifyIndex);
        } else if (!property.isConstant() && !property.isBindable()) {
            orvWarning(W::propertyCannotNotify, property.name(), metaObject->className());
        }
        entry.append(notify);
        entry.append(wrapResult(property.read(object), transport, OrvString()));
        propertiesArray.append(entry);
    }

    for (int i = 0; i < metaObject->methodCount(); ++i) {
        if (notifySignals.count(i))
            continue;
        const OrvMetaMethod method = metaObject->method(i);
        const auto offer = [&](const OrvString &name) {
            if (!takenNames.insert(name).second)
                return;
            if (method.methodType() == OrvMetaMethod::Signal)
                signalsArray.append(methodEntry(name, i));
            else if (method.access() == OrvMetaMethod::Public)
                methodsArray.append(methodEntry(name, i));
        };
        offer(latin1(method.name()));
        offer(latin1(method.methodSignature()));
    }

    for (int i = 0; i < metaObject->enumeratorCount(); ++i) {
        const OrvMetaEnum enumerator = metaObject->enumerator(i);
        OrvJsonObject values;
        for (int k = 0; k < enumerator.keyCount(); ++k)
            values.insert(latin1(enumerator.key(k)), enumerator.value(k));
        enums.insert(latin1(enumerator.name()), values);
    }

    OrvJsonObject description;
    description.insert(keys.signals, signalsArray);
    description.insert(keys.methods, methodsArray);
    description.insert(keys.properties, propertiesArray);
    if (!enums.isEmpty())
        description.insert(keys.enums, enums);
    return description;
}

OrvMetaObjectPublisher::BindableObserver::BindableObserver(OrvMetaObjectPublisher *publisher, OrvObject *object,
                                                           int propertyIndex)
    : observer([this] {
          // Runs on whatever thread changed the property; the report runs on the publisher's.
          OrvMetaObjectPublisher *p = this->publisher;
          const OrvObject *o = this->object;
          const int index = this->propertyIndex;
          OrvMetaObject::invokeMethod(p, [p, o, index] { p->propertyValueChanged(o, index); }, Orv::AutoConnection);
      }),
      publisher(publisher), object(object), propertyIndex(propertyIndex)
{
}

void OrvMetaObjectPublisher::initializePropertyUpdates(OrvObject *object, const OrvJsonObject &objectInfo)
{
    const OrvMetaObject *metaObject = object->metaObject();
    struct Tracked
    {
        int propertyIndex;
        int notifySignal; // -1: a bindable without notify signal
        OrvUntypedBindable bindable;
    };
    // The bindables are asked for before the lock is taken: that is host code.
    OrvList<Tracked> tracked;
    for (const OrvJsonValue &value : objectInfo.value(keys.properties).toArray()) {
        const OrvJsonArray entry = value.toArray();
        if (entry.size() < 2) {
            orvWarning() << W::invalidPropertyInfo << value;
            continue;
        }
        const int propertyIndex = entry.at(0).toInt(0);
        const OrvJsonArray notify = entry.at(2).toArray();
        const OrvMetaProperty property = metaObject->property(propertyIndex);
        if (!notify.isEmpty())
            tracked.push_back({propertyIndex, notify.at(1).toInt(0), OrvUntypedBindable()});
        else if (property.isBindable())
            tracked.push_back({propertyIndex, -1, property.bindable(object)});
    }

    std::lock_guard lock(tableMutex);
    SignalHandler<OrvMetaObjectPublisher> &handler = signalHandlerFor(object);
    for (const Tracked &t : tracked) {
        if (t.notifySignal >= 0) {
            OrvSet<int> &properties = notifySignalProperties[object][t.notifySignal];
            if (properties.empty())
                handler.connectInternally(object, t.notifySignal);
            properties.insert(t.propertyIndex);
            continue;
        }
        const auto range = bindableObservers.equal_range(object);
        bool known = false;
        for (auto it = range.first; it != range.second; ++it)
            known = known || it->second.propertyIndex == t.propertyIndex;
        if (known)
            continue;
        auto inserted = bindableObservers.emplace(std::piecewise_construct, std::forward_as_tuple(object),
                                                  std::forward_as_tuple(this, object, t.propertyIndex));
        if (t.bindable.isValid())
            inserted->second.observer.setSource(t.bindable);
    }
    handler.connectInternally(object, OrvParlonInternal::destroyedSignalIndex);
}
