// Private part of OrvObject, for classes that extend the private-data
// pattern (OrvParlonPrivate : OrvObjectPrivate), and the warning texts of the
// object model (tests compare against them).
//
// Thread safety: `thread`, `connections`, `weak` and `deleteLaterPosted` are
// atomic because other threads read them (emission, queued calls, weak
// references); the tree and the name belong to the object's thread.
#pragma once

#include "platform/object/orvobject.h"
#include "platform/object/orvpointer.h"

#include <atomic>

namespace OrvPrivate {
struct ConnectionData;
}

namespace OrvObjectWarnings {
inline constexpr const char *NoSuchSignal = "OrvObject::connect: No such signal %s::%s";
inline constexpr const char *NoSuchMethod = "OrvObject::connect: No such slot %s::%s";
inline constexpr const char *IncompatibleArguments =
    "OrvObject::connect: Incompatible sender/receiver arguments %s::%s --> %s::%s";
inline constexpr const char *ConnectNull = "OrvObject::connect: Cannot connect %s to a null object";
inline constexpr const char *SignalNotReflected =
    "OrvObject::connect: The signal is not declared in the reflection of %s";
inline constexpr const char *EmitNotReflected = "orvEmit: The signal is not declared in the reflection of %s";
inline constexpr const char *CannotQueueArguments =
    "Cannot queue arguments of type '%s' (register the type with orvRegisterMetaType)";
inline constexpr const char *BlockingDeadlock =
    "OrvObject: Dead lock detected: a blocking queued call into the calling thread";
inline constexpr const char *MoveWithParent = "OrvObject::moveToThread: Cannot move objects with a parent";
inline constexpr const char *MoveFromOtherThread =
    "OrvObject::moveToThread: Current thread is not the object's thread; cannot move to target thread";
inline constexpr const char *MoveToNull = "OrvObject::moveToThread: Cannot move an object to a null thread";
inline constexpr const char *ParentInOtherThread =
    "OrvObject::setParent: Cannot set parent, new parent is in a different thread";
inline constexpr const char *ParentLoop = "OrvObject::setParent: Cannot make an object its own ancestor";
inline constexpr const char *NotifySignalNotFound = "OrvMetaObject: Notify signal '%s' of property %s::%s not found";
} // namespace OrvObjectWarnings

class OrvObjectPrivate
{
public:
    OrvObjectPrivate() = default;
    virtual ~OrvObjectPrivate();
    ORV_DISABLE_COPY_MOVE(OrvObjectPrivate)

    static OrvObjectPrivate *get(OrvObject *object) { return object->d_func(); }
    static const OrvObjectPrivate *get(const OrvObject *object) { return object->d_func(); }

    OrvObject *q_ptr = nullptr;
    OrvObject *parent = nullptr;
    OrvList<OrvObject *> children;
    OrvString objectName;
    std::atomic<OrvThread *> thread{nullptr};
    std::atomic<OrvPrivate::ConnectionData *> connections{nullptr};
    std::atomic<OrvPrivate::WeakControl *> weak{nullptr};
    std::atomic<bool> deleteLaterPosted{false};
    bool wasDeleted = false;         // ~OrvObject has begun
    bool isDeletingChildren = false; // children leave without touching `children`

    ORV_DECLARE_PUBLIC(OrvObject)
};
