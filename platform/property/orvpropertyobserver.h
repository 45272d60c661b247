/// \file
/// OrvPropertyObserver: an object that watches one property through a
/// bindable handle and is called after every change of its value.
///
///   OrvPropertyObserver observer([](OrvPropertyObserver *self, OrvUntypedPropertyData *source) { ... });
///   observer.setSource(object->metaObject()->property(i).bindable(object));
///
/// The observer is linked into the property's list of observers, so it must
/// not move while attached: it is neither copyable nor movable (keep it in a
/// node-based container or on the heap). Destroying it, detach() or
/// setSource() with an invalid handle detaches it. When the property is
/// destroyed first, the observer becomes detached without being called.
///
/// Thread safety: as for the property (orvproperty.h): attach, detach and
/// destroy on the property's thread. The callback runs on the thread that
/// changes the value; work meant for another thread must be posted there by
/// the callback itself. An observer must not be destroyed by its own callback.
#pragma once

#include "platform/property/orvproperty.h"

#include <functional>

class OrvUntypedBindable;

/// Observes one property: called after each change of it.
class OrvPropertyObserver
{
public:
    /// A function called with the observer and the changed property.
    using Callback = void (*)(OrvPropertyObserver *observer, OrvUntypedPropertyData *source);

    /// An observer that calls `callback` or `handler`.
    ///@{
    explicit OrvPropertyObserver(Callback callback);
    explicit OrvPropertyObserver(std::function<void()> handler);
    ///@}
    ~OrvPropertyObserver() = default; // the node detaches itself
    ORV_DISABLE_COPY_MOVE(OrvPropertyObserver)

    /// Attaches to the property behind `bindable` (detaching from any earlier
    /// one); an invalid handle only detaches.
    void setSource(const OrvUntypedBindable &bindable);
    /// Observes `property` (instead of any earlier one), or stops observing.
    ///@{
    void setSource(OrvUntypedPropertyData &property);
    void detach() { m_node.unlink(); }
    bool isAttached() const { return m_node.isLinked(); }
    ///@}
    /// The observed property, null when detached.
    OrvUntypedPropertyData *source() const { return isAttached() ? m_source : nullptr; }

private:
    friend class OrvUntypedPropertyData;
    struct Node : OrvPrivate::PropertyObserverNode
    {
        explicit Node(OrvPropertyObserver *o) : PropertyObserverNode(Kind::Observer), observer(o) {}
        OrvPropertyObserver *observer;
    };
    void notify(OrvUntypedPropertyData *source);

    Node m_node{this};
    Callback m_callback = nullptr;
    std::function<void()> m_handler;
    OrvUntypedPropertyData *m_source = nullptr;
};
