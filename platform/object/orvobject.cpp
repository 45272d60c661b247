/*
 * Links, moves and destroys the objects of a parent-child tree, and keeps the weak references to
 * them in step. The parent pointer, children list and thread in an object's private part must
 * agree with those of its relatives, so setParent and the destructor edit both ends of a link and
 * moveToThread takes the whole subtree. A weak control block repeats the object's address and
 * thread for holders that may outlast it, and one mutex orders its creation against moves. The
 * remaining code ends the chain of reflected calls and casts, and registers and prints object
 * pointers.
 */
#include "platform/object/orvobject.h"

#include "platform/object/orvconnection_p.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject_p.h"
#include "platform/object/orvobject_p.h"
#include "platform/object/orvposttoobject_p.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

using namespace OrvPrivate;

// ---------------------------------------------------------------------------
// Reflection of OrvObject (the root: written out, as ORV_REFLECT would)

constinit const OrvMetaObject OrvObject::orv_staticMetaObject{"OrvObject", nullptr, &OrvObject::orv_declaration};

const OrvMetaObject *OrvObject::metaObject() const { return &orv_staticMetaObject; }

int OrvObject::orv_metacall(OrvMetaObject::Call call, int id, void **arguments)
{
    // A negative id stands for a call already handled. Derived classes ask their base first, so
    // this level takes the lowest ids: with its four methods, method id 5 leaves as 1 for the next
    // class.
    if (id < 0)
        return id;
    return reflectMetacall(orv_staticMetaObject, this, call, id, arguments);
}

void *OrvObject::orv_metacast(const char *className)
{
    // Derived overrides fall back to this one when their own name does not match, so null here is
    // the answer for the whole chain.
    return className && std::strcmp(className, "OrvObject") == 0 ? this : nullptr;
}

const ReflectDeclaration &OrvObject::orv_declaration() { return orv_reflection; }

// Module code and clients depend on these indices: keep the order.
constinit const ReflectDeclaration &OrvObject::orv_reflection =
    ReflectBuilder<OrvObject>()
        .signal<&OrvObject::destroyed>("destroyed", {"object"})
        .defaultArguments<1>()
        .signal<&OrvObject::objectNameChanged>("objectNameChanged", {"objectName"})
        .slot<&OrvObject::deleteLater>("deleteLater")
        .property<&OrvObject::objectName, &OrvObject::setObjectName>("objectName")
        .notify("objectNameChanged");

void OrvObject::destroyed(OrvObject *object) { orvEmit(this, &OrvObject::destroyed, object); }

void OrvObject::objectNameChanged(const OrvString &objectName)
{
    orvEmit(this, &OrvObject::objectNameChanged, objectName);
}

// ---------------------------------------------------------------------------
// Weak references

namespace {

// Taken by moves and by the creation of weak control blocks: both are rare.
std::mutex &weakThreadMutex()
{
    static auto *mutex = new std::mutex; // never destroyed: objects may outlive static destruction
    return *mutex;
}

} // namespace

// Gives the caller a reference of its own to the object's control block, creating the block on
// first use; null for a null object.
WeakControl *WeakControl::of(const OrvObject *object)
{
    if (!object)
        return nullptr;
    auto *d = const_cast<OrvObjectPrivate *>(OrvObjectPrivate::get(object));
    // Pairs with the release store below: whoever sees the block also sees its object and thread
    // filled in.
    WeakControl *control = d->weak.load(std::memory_order_acquire);
    if (!control) {
        // Under the lock that moves take, so that the new block's thread
        // cannot miss a move made meanwhile on the object's thread.
        std::lock_guard lock(weakThreadMutex());
        // Another thread may have created the block while this one waited. Without the second look
        // there would be two blocks, and the destructor would clear only one.
        control = d->weak.load(std::memory_order_acquire);
        if (!control && d->wasDeleted) {
            // Taken on the object's way out (a destroyed handler, a child's
            // destruction): the object has already let go of its block, so
            // this one starts null and belongs to the caller alone.
            return new WeakControl;
        }
        if (!control) {
            control = new WeakControl; // the object's own reference
            control->object.store(const_cast<OrvObject *>(object), std::memory_order_relaxed);
            // A move stores the object's thread before it takes this mutex. So either the new
            // thread is read here, or the move finds the finished block afterwards and updates it.
            control->thread.store(d->thread.load(std::memory_order_acquire), std::memory_order_relaxed);
            d->weak.store(control, std::memory_order_release);
        }
    }
    // The block now counts the object's own reference and the caller's; the early return above
    // skips this because its block has no owning object.
    control->addRef();
    return control;
}

// ---------------------------------------------------------------------------
// OrvObject

OrvObjectPrivate::~OrvObjectPrivate() = default;

OrvObject::OrvObject(OrvObject *parent) : OrvObject(*new OrvObjectPrivate, parent) {}

// Takes ownership of `dd` through d_ptr.
OrvObject::OrvObject(OrvObjectPrivate &dd, OrvObject *parent) : d_ptr(&dd)
{
    ORV_D(OrvObject);
    d->q_ptr = this;
    // Must come before setParent, which compares the threads of both objects. If the parent is
    // refused there, the object simply starts without one.
    d->thread.store(OrvThread::currentThread(), std::memory_order_release);
    if (parent)
        setParent(parent);
}

OrvObject::~OrvObject()
{
    ORV_D(OrvObject);
    // Set first, because handlers of destroyed() and child destructors can still call in:
    // deleteLater() then does nothing, and WeakControl::of() hands out a null block.
    d->wasDeleted = true;
    // The exchange takes the object's own reference out of the private part. Other holders keep
    // the block alive and read a null object from it.
    if (WeakControl *control = d->weak.exchange(nullptr, std::memory_order_acq_rel)) {
        control->object.store(nullptr, std::memory_order_release);
        control->deref();
    }
    // The derived destructors have run: receivers see an OrvObject.
    destroyed(this);
    // Only after destroyed() has been emitted, or its receivers would already be cut off.
    disconnectAll(this);

    if (!d->children.empty()) {
        // While this is set, a child that leaves nulls its slot instead of erasing it, so the
        // indices below stay valid. With children A, B, C, if deleting A also deletes C, the list
        // reads null, B, null: B is deleted next, and deleting the null does nothing.
        d->isDeletingChildren = true;
        // A child's destructor may delete later siblings; each slot is cleared first.
        for (size_t i = 0; i < d->children.size(); ++i) {
            OrvObject *child = d->children[i];
            d->children[i] = nullptr;
            delete child;
        }
        d->children.clear();
        d->isDeletingChildren = false;
    }
    if (d->parent) {
        OrvObjectPrivate *pd = OrvObjectPrivate::get(d->parent);
        // When the parent itself is deleting this object, the slot is already null and the replace
        // finds nothing.
        if (pd->isDeletingChildren) {
            std::replace(pd->children.begin(), pd->children.end(), this, static_cast<OrvObject *>(nullptr));
        } else {
            auto it = std::find(pd->children.begin(), pd->children.end(), this);
            if (it != pd->children.end())
                pd->children.erase(it);
        }
        d->parent = nullptr;
    }
}

bool OrvObject::inherits(const char *className) const
{
    return const_cast<OrvObject *>(this)->orv_metacast(className) != nullptr;
}

OrvString OrvObject::objectName() const { return d_func()->objectName; }

void OrvObject::setObjectName(const OrvString &name)
{
    ORV_D(OrvObject);
    // Setting an equal name emits nothing, which also stops two objects that copy each other's
    // name from looping.
    if (d->objectName == name)
        return;
    d->objectName = name;
    objectNameChanged(d->objectName);
}

OrvObject *OrvObject::parent() const { return d_func()->parent; }

// The list can hold null entries while the object is deleting its children, so code that walks it
// must skip them.
const OrvList<OrvObject *> &OrvObject::children() const { return d_func()->children; }

// Both checks come before any change, so a refused call leaves the old parent in place. A null
// parent just detaches the object.
void OrvObject::setParent(OrvObject *parent)
{
    ORV_D(OrvObject);
    if (parent == d->parent)
        return;
    if (parent) {
        if (parent->thread() != thread()) {
            orvWarning("%s", OrvObjectWarnings::ParentInOtherThread);
            return;
        }
        // Walks up from the new parent. If A is the parent of B, A.setParent(B) visits B, then A,
        // and is refused; A.setParent(A) stops at the first step. A loop would make this walk, and
        // the recursive move, endless.
        for (const OrvObject *p = parent; p; p = p->parent()) {
            if (p == this) {
                orvWarning("%s", OrvObjectWarnings::ParentLoop);
                return;
            }
        }
    }
    if (d->parent) {
        OrvObjectPrivate *old = OrvObjectPrivate::get(d->parent);
        if (old->isDeletingChildren) {
            std::replace(old->children.begin(), old->children.end(), this, static_cast<OrvObject *>(nullptr));
        } else {
            auto it = std::find(old->children.begin(), old->children.end(), this);
            if (it != old->children.end())
                old->children.erase(it);
        }
    }
    d->parent = parent;
    if (parent)
        OrvObjectPrivate::get(parent)->children.push_back(this);
}

OrvThread *OrvObject::thread() const { return d_func()->thread.load(std::memory_order_acquire); }

namespace {

void setThreadRecursive(OrvObject *object, OrvThread *target)
{
    OrvObjectPrivate *d = OrvObjectPrivate::get(object);
    // Stored before the mutex is taken; WeakControl::of() relies on this order.
    d->thread.store(target, std::memory_order_release);
    {
        std::lock_guard lock(weakThreadMutex());
        if (WeakControl *control = d->weak.load(std::memory_order_acquire))
            control->thread.store(target, std::memory_order_release);
    }
    setReceiverThread(object, target);
    for (OrvObject *child : object->children()) {
        if (child)
            setThreadRecursive(child, target);
    }
}

} // namespace

void OrvObject::moveToThread(OrvThread *target)
{
    ORV_D(OrvObject);
    // Checked first, so asking for the thread the object already has is silent, even with a parent
    // or from another thread.
    if (d->thread.load(std::memory_order_acquire) == target)
        return;
    if (!target) {
        orvWarning("%s", OrvObjectWarnings::MoveToNull);
        return;
    }
    // A child has to share its parent's thread, so only the root of a tree can be moved.
    if (d->parent) {
        orvWarning("%s", OrvObjectWarnings::MoveWithParent);
        return;
    }
    if (thread() != OrvThread::currentThread()) {
        orvWarning("%s", OrvObjectWarnings::MoveFromOtherThread);
        return;
    }
    setThreadRecursive(this, target);
}

bool OrvObject::event(OrvEvent *event)
{
    // The event type is what makes the downcast to OrvTimerEvent valid. Other events, and null,
    // are reported as not handled.
    if (event && event->type() == OrvEvent::Timer) {
        timerEvent(static_cast<OrvTimerEvent *>(event));
        return true;
    }
    return false;
}

void OrvObject::timerEvent(OrvTimerEvent *) {}

void OrvObject::deleteLater()
{
    ORV_D(OrvObject);
    // The exchange lets only the first caller post a deletion, even when several threads call at
    // once.
    if (d->wasDeleted || d->deleteLaterPosted.exchange(true, std::memory_order_acq_rel))
        return;
    // The posted call carries a weak control block, not a bare pointer, as the object may be gone
    // by the time it runs.
    OrvPrivate::postToObject(WeakControl::of(this), [](OrvObject *target) { delete target; });
}

// ---------------------------------------------------------------------------
// Metatypes of pointers to reflected classes

OrvMetaType OrvPrivate::registerObjectPointerType(OrvMetaTypeInterface description, const OrvMetaObject &metaObject,
                                                  bool (*fromObject)(const OrvObject *object, void *to),
                                                  OrvObject *(*toObject)(const void *from))
{
    // A class named Counter is registered as "Counter*".
    const std::string name = std::string(metaObject.className()) + "*";
    description.name = name.c_str();
    description.metaObject = &metaObject;
    description.flags |= OrvMetaType::PointerToOrvObject;
    const OrvMetaType type = OrvMetaType::registerType(description);
    if (!type.isValid())
        return type;
    // Fills in the meta-object only where the registered type has none; one already set stays.
    if (!type.metaObject())
        OrvMetaType::setMetaObject(type.id(), &metaObject);
    // Widening always succeeds. It goes through the typed `toObject`, since the base pointer's
    // address may differ from the derived one's.
    OrvMetaType::registerConverterFunction(type.id(), OrvMetaType::ObjectStar, [toObject](const void *from, void *to) {
        *static_cast<OrvObject **>(to) = toObject(from);
        return true;
    });
    // Narrowing fails when `fromObject` finds an object of another class.
    OrvMetaType::registerConverterFunction(
        OrvMetaType::ObjectStar, type.id(),
        [fromObject](const void *from, void *to) { return fromObject(*static_cast<OrvObject *const *>(from), to); });
    OrvMetaType::registerConverterFunction(OrvMetaType::Nullptr, type.id(),
                                           [fromObject](const void *, void *to) { return fromObject(nullptr, to); });
    return type;
}

// ---------------------------------------------------------------------------
// The logger's form of an object pointer

std::string orvDebugForm(const OrvObject *object)
{
    if (!object)
        return "OrvObject(0x0)";
    // A 64-bit address printed as 0x and 16 digits needs 19 bytes with the terminator; snprintf
    // would cut anything longer than the buffer.
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void *>(object));
    // Builds forms such as Counter(0x5581, name = "left"), without the name part when the name is
    // empty.
    std::string out = object->metaObject()->className();
    out += '(';
    out += address;
    const OrvString name = object->objectName();
    if (!name.isEmpty()) {
        // A client may have set the name: escaped and cut like all client input.
        out += ", name = \"";
        out += orvEscapedText(name.utf8View(), orvClientInputLimit);
        out += '"';
    }
    out += ')';
    return out;
}

OrvDebug &operator<<(OrvDebug &debug, const OrvObject *object)
{
    // The view refers to a temporary string, which lives until the end of this full expression.
    return debug << std::string_view(orvDebugForm(object));
}
