// Object descriptions and the set-up of property change tracking.
#include "platform/property/orvbindable.h"
#include "platform/base/orvlogging.h"
#include "platform/json/orvjsoncompactwriter.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvpointer.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvmetaobjectpublisher_p.h"
#include "publisher/orvparlonprotocol_p.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <unordered_set>

using namespace OrvParlonProtocol;
namespace W = OrvParlonWarnings;

namespace {

// The signals an object is connected for in one step. A class has a few, so
// they are kept here rather than in a block of their own per object.
class SignalIndices
{
public:
    void push_back(int index)
    {
        if (m_size < m_few.size()) {
            m_few[m_size++] = index;
            return;
        }
        if (m_more.empty())
            m_more.assign(m_few.begin(), m_few.end());
        m_more.push_back(index);
        ++m_size;
    }
    const int *data() const { return m_size <= m_few.size() ? m_few.data() : m_more.data(); }
    std::size_t size() const { return m_size; }

private:
    std::array<int, 16> m_few;
    OrvList<int> m_more;
    std::size_t m_size = 0;
};

// A null name becomes an empty string, since a string_view must not be built from a null pointer.
OrvString latin1(const char *text) { return OrvString::fromLatin1(text ? std::string_view(text) : std::string_view()); }
OrvString latin1(const OrvByteArray &text) { return OrvString::fromLatin1(text.view()); }

// Methods and signals share one form, [name, index]. Clients may call by that index.
OrvJsonArray methodEntry(const OrvString &name, int index)
{
    OrvJsonArray entry;
    entry.append(name);
    entry.append(index);
    return entry;
}

} // namespace

// Everything of a description that follows from the class alone. Never
// changed once made, so that descriptions on any thread share its arrays.
struct OrvMetaObjectPublisher::ClassDescription
{
    struct Property
    {
        OrvJsonValue name;
        OrvJsonArray notify;       // empty, or [designation, notify signal index]
        bool cannotNotify = false; // warned about in every description
        std::string entryText;     // the entry's items but the value: index,"name",notify
    };
    OrvList<Property> properties; // by index
    // How its properties are tracked: by notify signal, or (notifySignal -1,
    // the bindable read per object) by an observer of the bindable.
    OrvList<TrackedProperty> tracked;
    bool tracksBindables = false;
    // The notify signals of `tracked` and the properties each reports.
    std::shared_ptr<const OrvMetaObjectPublisher::NotifyTable> notifyTable;
    // Every member but "properties": methods, signals and enums if any.
    OrvJsonObject members;
    // Their text, the members on either side of "properties" in key order.
    std::string textBeforeProperties;
    std::string textAfterProperties;
};

namespace {

using ClassDescription = OrvMetaObjectPublisher::ClassDescription;

// The compact text of a container's items, without its brackets.
std::string itemsText(const OrvJsonValue &container)
{
    // Dropping the first and last character turns [3,"x",[]] into 3,"x",[] so that further items
    // can follow. The container must be an array or an object, as a plain value has no brackets to
    // drop.
    const OrvByteArray text = OrvJsonDocument::serialize(container, OrvJsonDocument::Compact);
    return std::string(text.view().substr(1, text.view().size() - 2));
}

std::shared_ptr<const ClassDescription> describeClass(const OrvMetaObject *metaObject)
{
    auto description = std::make_shared<ClassDescription>();
    std::unordered_set<OrvString> takenNames;
    std::unordered_set<int> notifySignals;
    OrvJsonArray signalEntries;
    OrvJsonArray methodEntries;
    OrvJsonObject enums;

    description->properties.reserve(size_t(metaObject->propertyCount()));
    for (int i = 0; i < metaObject->propertyCount(); ++i) {
        const OrvMetaProperty property = metaObject->property(i);
        const OrvString name = latin1(property.name());
        takenNames.insert(name);
        ClassDescription::Property &entry = description->properties.emplace_back();
        entry.name = OrvJsonValue(name);
        if (property.hasNotifySignal()) {
            const int notifyIndex = property.notifySignalIndex();
            notifySignals.insert(notifyIndex);
            const OrvByteArray &signalName = property.notifySignal().name();
            const std::string_view propertyName(property.name());
            if (signalName.size() == orvsizetype(propertyName.size()) + 7 && signalName.endsWith("Changed")
                && signalName.startsWith(propertyName)) {
                entry.notify.append(1);
            } else {
                entry.notify.append(latin1(signalName));
            }
            entry.notify.append(notifyIndex);
            description->tracked.push_back({i, notifyIndex, OrvUntypedBindable()});
        } else {
            entry.cannotNotify = !property.isConstant() && !property.isBindable();
            if (property.isBindable()) {
                description->tracked.push_back({i, -1, OrvUntypedBindable()});
                description->tracksBindables = true;
            }
        }
        entry.entryText = itemsText(OrvJsonArray{i, entry.name, entry.notify});
    }

    auto notifyTable = std::make_shared<OrvMetaObjectPublisher::NotifyTable>();
    for (const OrvMetaObjectPublisher::TrackedProperty &t : description->tracked) {
        if (t.notifySignal >= 0)
            (*notifyTable)[t.notifySignal].insert(t.propertyIndex);
    }
    description->notifyTable = std::move(notifyTable);

    for (int i = 0; i < metaObject->methodCount(); ++i) {
        if (notifySignals.count(i))
            continue;
        const OrvMetaMethod method = metaObject->method(i);
        const auto offer = [&](const OrvString &name) {
            if (!takenNames.insert(name).second)
                return;
            if (method.methodType() == OrvMetaMethod::Signal)
                signalEntries.append(methodEntry(name, i));
            else if (method.access() == OrvMetaMethod::Public)
                methodEntries.append(methodEntry(name, i));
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

    OrvJsonObject &members = description->members;
    members.insert(keys.methods, methodEntries);
    members.insert(keys.signals, signalEntries);
    if (!enums.isEmpty())
        members.insert(keys.enums, enums);
    OrvJsonObject before;
    OrvJsonObject after;
    for (const auto &[key, value] : members)
        (key.utf8View() < keys.properties.utf8View() ? before : after).insert(key, value);
    description->textBeforeProperties = itemsText(before);
    description->textAfterProperties = itemsText(after);
    return description;
}

} // namespace

OrvJsonObject OrvMetaObjectPublisher::classInfoForObject(const OrvObject *object, OrvParlonAbstractTransport *transport)
{
    watchTransport(transport);
    return describeObject(object, transport, OrvJsonObject());
}

const ClassDescription &OrvMetaObjectPublisher::classDescription(const OrvMetaObject *metaObject)
{
    {
        OrvMutexLocker lock(classDescriptionsMutex);
        if (auto it = classDescriptions.find(metaObject); it != classDescriptions.end())
            return *it->second;
    }
    // Made outside the lock; a class described on two threads at once
    // keeps the first description stored.
    std::shared_ptr<const ClassDescription> made = describeClass(metaObject);
    OrvMutexLocker lock(classDescriptionsMutex);
    return *classDescriptions.emplace(metaObject, std::move(made)).first->second;
}

OrvJsonValue OrvMetaObjectPublisher::describedValue(const ClassDescription &shared, const OrvObject *object, int index,
                                                    OrvParlonAbstractTransport *transport)
{
    // No lock: reading properties runs host code; wrapping their values
    // takes the lock for each table it touches.
    const OrvMetaObject *metaObject = object->metaObject();
    const OrvMetaProperty property = metaObject->property(index);
    if (shared.properties[size_t(index)].cannotNotify)
        orvWarning(W::propertyCannotNotify, property.name(), metaObject->className());
    return wrappedPropertyValue(object, property, transport, OrvString());
}

OrvJsonValue OrvMetaObjectPublisher::wrappedPropertyValue(const OrvObject *object, const OrvMetaProperty &property,
                                                          OrvParlonAbstractTransport *transport,
                                                          const OrvString &parentObjectId)
{
    const HostObjectName target = HostObjectName::of(object);
    try {
        // The transport is watched by the caller: nested, it may be gone.
        return wrapWatched(property.read(object), transport, parentObjectId);
    } catch (...) {
        // That one value is null; the rest of the description or update goes on.
        warnHostThrew(W::readingProperty, property.name(), W::ofObject, target);
        return OrvJsonValue(OrvJsonValue::Null);
    }
}

// The reusable object must be empty or an earlier description of the same class. Only the number
// of properties is compared, so names and notify entries of another class with equal count would
// be kept.
OrvJsonObject OrvMetaObjectPublisher::describeObject(const OrvObject *object, OrvParlonAbstractTransport *transport,
                                                     OrvJsonObject reusable)
{
    if (!object) {
        orvWarning() << W::nullObject;
        return OrvJsonObject();
    }
    const ClassDescription &shared = classDescription(object->metaObject());
    const orvsizetype propertyCount = orvsizetype(shared.properties.size());
    OrvJsonArray propertiesArray;
    if (!reusable.isEmpty()) {
        // Taken out, so that this copy is the array's only one: an array
        // that nobody else holds is written in place.
        propertiesArray = reusable.value(keys.properties).toArray();
        reusable.insert(keys.properties, OrvJsonValue());
        // A different count empties the object, which turns the refill off and has the description
        // built from scratch.
        if (propertiesArray.size() != propertyCount)
            reusable = OrvJsonObject();
        for (const OrvJsonValue &entry : propertiesArray)
            entry.prefetch();
    }
    const bool refill = !reusable.isEmpty();
    if (!refill) {
        propertiesArray = OrvJsonArray();
        propertiesArray.reserve(propertyCount);
    }

    for (int i = 0; i < int(propertyCount); ++i) {
        OrvJsonValue value = describedValue(shared, object, i, transport);
        if (refill) {
            // [index, name, notify, value]: only the value differs between objects of a class.
            OrvJsonArray entry = propertiesArray.at(i).toArray();
            // The null put in its place releases the array's hold on the entry, so the replacement
            // below changes it without a copy. Index 3 is the value, after index, name and notify.
            propertiesArray.replace(i, OrvJsonValue());
            entry.replace(3, std::move(value));
            propertiesArray.replace(i, std::move(entry));
            continue;
        }
        const ClassDescription::Property &described = shared.properties[size_t(i)];
        OrvJsonArray entry;
        entry.reserve(4);
        entry.append(i);
        entry.append(described.name);
        entry.append(described.notify);
        entry.append(std::move(value));
        propertiesArray.append(std::move(entry));
    }
    if (refill) {
        reusable.insert(keys.properties, std::move(propertiesArray));
        return reusable;
    }
    OrvJsonObject description;
    description.reserve(shared.members.size() + 1);
    // The members are the class's shared arrays; only the properties are built for this object.
    for (const auto &[key, value] : shared.members)
        description.insert(key, value);
    description.insert(keys.properties, std::move(propertiesArray));
    return description;
}

// Writes what describeObject would return, directly as text and without building the arrays in
// between. The order of the calls is the order of the output, and the object must not be null.
void OrvMetaObjectPublisher::writeDescription(const ClassDescription &shared, const OrvObject *object,
                                              OrvParlonAbstractTransport *transport, OrvJsonCompactWriter &text)
{
    text.beginObject();
    text.items(shared.textBeforeProperties);
    text.key(keys.properties.utf8View());
    text.beginArray();
    for (int i = 0; i < int(shared.properties.size()); ++i) {
        text.beginArray();
        // The text brings index, name and notify; the value that follows becomes the fourth item.
        text.items(shared.properties[size_t(i)].entryText);
        text.value(describedValue(shared, object, i, transport));
        text.endArray();
    }
    text.endArray();
    text.items(shared.textAfterProperties);
    text.endObject();
}

void OrvMetaObjectPublisher::releaseObservers(const OrvObject *object,
                                              OrvList<std::shared_ptr<OrvPropertyObserver>> observers)
{
    if (observers.empty() || object->thread() == OrvThread::currentThread())
        return;
    // The last reference goes there; when the object is gone first, its
    // properties have detached the observers already.
    OrvMetaObject::invokeMethod(
        const_cast<OrvObject *>(object), [observers = std::move(observers)] {}, Orv::QueuedConnection);
}

void OrvMetaObjectPublisher::initializePropertyUpdates(OrvObject *object, const OrvJsonObject &objectInfo)
{
    const OrvMetaObject *metaObject = object->metaObject();
    // The bindables are asked for before the lock is taken: that is host code.
    OrvList<TrackedProperty> tracked;
    for (const OrvJsonValue &value : objectInfo.value(keys.properties).toArray()) {
        const OrvJsonArray entry = value.toArray();
        if (entry.size() < 2) {
            orvWarning() << W::invalidPropertyInfo << value;
            continue;
        }
        const int propertyIndex = entry.at(0).toInt(0);
        const OrvJsonArray notify = entry.at(2).toArray();
        const OrvMetaProperty property = metaObject->property(propertyIndex);
        if (!notify.isEmpty()) {
            tracked.push_back({propertyIndex, notify.at(1).toInt(0), OrvUntypedBindable()});
        } else if (property.isBindable()) {
            try {
                tracked.push_back({propertyIndex, -1, property.bindable(object)});
            } catch (...) {
                // Not tracked; the other properties are.
                warnHostThrew(W::readingProperty, property.name(), W::ofObject, HostObjectName::of(object));
            }
        }
    }
    startTracking(object, tracked);
}

void OrvMetaObjectPublisher::trackProperties(OrvObject *object, const ClassDescription &shared)
{
    if (!shared.tracksBindables) {
        startTracking(object, shared.tracked, shared.notifyTable);
        return;
    }
    const OrvMetaObject *metaObject = object->metaObject();
    OrvList<TrackedProperty> tracked;
    tracked.reserve(shared.tracked.size());
    for (const TrackedProperty &t : shared.tracked) {
        if (t.notifySignal >= 0) {
            tracked.push_back(t);
            continue;
        }
        const OrvMetaProperty property = metaObject->property(t.propertyIndex);
        try {
            tracked.push_back({t.propertyIndex, -1, property.bindable(object)});
        } catch (...) {
            // Not tracked; the other properties are.
            warnHostThrew(W::readingProperty, property.name(), W::ofObject, HostObjectName::of(object));
        }
    }
    startTracking(object, tracked, shared.notifyTable);
}

void OrvMetaObjectPublisher::startTracking(OrvObject *object, const OrvList<TrackedProperty> &tracked,
                                           const std::shared_ptr<const NotifyTable> &classTable)
{
    OrvList<std::pair<std::shared_ptr<OrvPropertyObserver>, OrvUntypedBindable>> attach;
    OrvMutexLocker lock(gate->mutex);
    SignalHandler<OrvMetaObjectPublisher> &handler = signalHandlerForLocked(object);
    // Connected in one step, with the destroyed signal last.
    SignalIndices signals;
    const bool notifies = std::any_of(tracked.begin(), tracked.end(),
                                      [](const TrackedProperty &t) { return t.notifySignal >= 0; });
    if (notifies) {
        std::shared_ptr<const NotifyTable> &table = notifySignalProperties[object];
        if (!table && classTable) {
            // The common case, an object tracked once as its class says: no table of its own.
            table = classTable;
            for (const auto &[signal, properties] : *table)
                signals.push_back(signal);
        } else {
            auto merged = table ? std::make_shared<NotifyTable>(*table) : std::make_shared<NotifyTable>();
            for (const TrackedProperty &t : tracked) {
                if (t.notifySignal < 0)
                    continue;
                OrvSet<int> &properties = (*merged)[t.notifySignal];
                if (properties.empty())
                    signals.push_back(t.notifySignal);
                properties.insert(t.propertyIndex);
            }
            table = std::move(merged);
        }
    }
    for (const TrackedProperty &t : tracked) {
        if (t.notifySignal >= 0)
            continue;
        const auto range = bindableObservers.equal_range(object);
        bool known = false;
        for (auto it = range.first; it != range.second; ++it)
            known = known || it->second.propertyIndex == t.propertyIndex;
        if (known)
            continue;
        // Runs on whatever thread changed the property; the report runs on
        // the publisher's, if it is still there.
        const OrvPointer<OrvMetaObjectPublisher> publisher(this);
        OrvThread *publisherThread = thread();
        const int index = t.propertyIndex;
        auto observer = std::make_shared<OrvPropertyObserver>([publisher, publisherThread, object, index] {
            const auto report = [publisher, object, index] {
                if (OrvMetaObjectPublisher *p = publisher.data())
                    p->propertyValueChanged(object, index);
            };
            if (publisherThread->isCurrentThread())
                report();
            else
                publisherThread->post(report);
        });
        bindableObservers.emplace(object, BindableObserver{observer, index});
        if (t.bindable.isValid())
            attach.emplace_back(std::move(observer), t.bindable);
    }
    signals.push_back(OrvParlonInternal::destroyedSignalIndex);
    handler.connectInternally(object, signals.data(), signals.size());
    lock.unlock();
    // On the object's thread, at once when that is this one.
    for (auto &[observer, bindable] : attach) {
        OrvMetaObject::invokeMethod(
            object, [observer = observer, bindable = bindable] { observer->setSource(bindable); }, Orv::AutoConnection);
    }
}
