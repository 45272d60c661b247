/*
 * Keeps bound values current by pushing changes: a changed property walks its observer list, and a
 * dependent binding found there recomputes at once and notifies in turn. Dependencies are
 * discovered at run time: while a binding's function runs, a thread-local pointer names it, and
 * reading a property links a node of that binding into the property's list. The lists hold raw
 * pointers and own no nodes.
 */
#include "platform/property/orvproperty.h"

#include "platform/base/orvlogging.h"
#include "platform/property/orvproperty_p.h"
#include "platform/property/orvpropertyobserver.h"

namespace {

// The binding whose function runs on this thread right now; reads register with it.
thread_local OrvPrivate::BindingPrivate *currentEvaluation = nullptr;

void warnBindingLoop() { orvWarning("%s", OrvBindingLoopWarning); }

} // namespace

namespace OrvPrivate {

void BindingPrivate::update()
{
    if (updating) {
        // Reached again while its own result is still being computed or
        // propagated: the binding depends on itself.
        warnBindingLoop();
        return;
    }
    OrvUntypedPropertyData *target = owner;
    if (!target)
        return;
    // A notifier may remove this binding while it propagates its result.
    const std::shared_ptr<BindingPrivate> keepAlive = shared_from_this();
    // Stays set through the notification below, so a cycle such as a bound to b and b bound to a
    // ends in the loop check instead of recursing.
    updating = true;
    // The coming evaluation records its reads anew, so a property read only in a branch no longer
    // taken stops triggering this binding.
    clearDependencies();
    // Evaluations nest when the function sets off another binding. The outer one is restored
    // before notifying, so reads made by observers are not recorded as this binding's.
    BindingPrivate *outer = currentEvaluation;
    currentEvaluation = this;
    const bool changed = evaluateFunction(target);
    currentEvaluation = outer;
    // An equal result stops the propagation: for a binding on x > 5, x going from 7 to 8 gives
    // true again.
    if (changed)
        target->notifyObservers();
    updating = false;
}

void BindingPrivate::addDependency(const OrvUntypedPropertyData *source)
{
    if (source == owner) {
        warnBindingLoop();
        return;
    }
    for (const auto &node : dependencies) {
        // An unlinked node does not count: its property is gone, and a new one may have the same
        // address.
        if (node->source == source && node->isLinked())
            return;
    }
    auto node = std::make_unique<DependencyNode>(this, source);
    // Dependencies go first so that bindings are up to date before notifiers run.
    const_cast<OrvUntypedPropertyData *>(source)->prependObserverNode(node.get());
    dependencies.push_back(std::move(node));
}

} // namespace OrvPrivate

OrvUntypedPropertyBinding::OrvUntypedPropertyBinding(OrvMetaType valueType,
                                                     std::function<bool(OrvUntypedPropertyData *)> evaluate)
    : d(std::make_shared<OrvPrivate::BindingPrivate>(valueType, std::move(evaluate)))
{
}

OrvMetaType OrvUntypedPropertyBinding::valueMetaType() const { return d ? d->valueType : OrvMetaType(); }

OrvUntypedPropertyData::~OrvUntypedPropertyData()
{
    takeBindingUntyped();
    // Detach without calling: observers and notifiers see isAttached() false.
    while (m_firstObserver)
        m_firstObserver->unlink();
}

void OrvUntypedPropertyData::registerDependency() const
{
    if (currentEvaluation)
        currentEvaluation->addDependency(this);
}

void OrvUntypedPropertyData::notifyObservers()
{
    using Node = OrvPrivate::PropertyObserverNode;
    Node *node = m_firstObserver;
    while (node) {
        // The placeholder after the current node survives whatever the
        // callback attaches or detaches, the current node included.
        Node placeholder(Node::Kind::Placeholder);
        placeholder.next = node->next;
        placeholder.prev = &node->next;
        if (node->next)
            node->next->prev = &placeholder.next;
        node->next = &placeholder;

        switch (node->kind) {
        // Belongs to an outer pass over this list, when a callback made the property notify again.
        case Node::Kind::Placeholder:
            break;
        case Node::Kind::Notifier: {
            const auto running = static_cast<OrvPrivate::NotifierNode *>(node)->shared_from_this();
            if (running->handler)
                running->handler();
            break;
        }
        case Node::Kind::Observer:
            static_cast<OrvPropertyObserver::Node *>(node)->observer->notify(this);
            break;
        case Node::Kind::Dependency:
            static_cast<OrvPrivate::DependencyNode *>(node)->binding->update();
            break;
        }
        // The callback may have freed the node, so the place is read from the placeholder. A
        // re-evaluated binding links its new node at the front, behind this pass; a notifier
        // appended meanwhile is still reached.
        node = placeholder.next;
        placeholder.unlink();
    }
}

OrvPropertyNotifier OrvUntypedPropertyData::addNotifier(std::function<void()> handler)
{
    auto node = std::make_shared<OrvPrivate::NotifierNode>(std::move(handler));
    appendObserverNode(node.get());
    return OrvPropertyNotifier(std::move(node));
}

void OrvUntypedPropertyData::appendObserverNode(OrvPrivate::PropertyObserverNode *node)
{
    node->unlink();
    // Walks the links rather than the nodes, so in an empty list prev becomes &m_firstObserver and
    // unlink() needs no special case for the head.
    OrvPrivate::PropertyObserverNode **link = &m_firstObserver;
    while (*link)
        link = &(*link)->next;
    node->prev = link;
    node->next = nullptr;
    *link = node;
}

void OrvUntypedPropertyData::prependObserverNode(OrvPrivate::PropertyObserverNode *node)
{
    node->unlink();
    node->next = m_firstObserver;
    node->prev = &m_firstObserver;
    if (m_firstObserver)
        m_firstObserver->prev = &node->next;
    m_firstObserver = node;
}

OrvUntypedPropertyBinding OrvUntypedPropertyData::setBindingUntyped(const OrvUntypedPropertyBinding &binding)
{
    OrvUntypedPropertyBinding previous = takeBindingUntyped();
    if (binding.isNull())
        return previous;
    const std::shared_ptr<OrvPrivate::BindingPrivate> &b = binding.d;
    if (b->owner && b->owner != this)
        b->owner->takeBindingUntyped(); // a binding lives on one property at a time
    m_binding = b;
    // Must precede update(), which returns at once when there is no owner.
    b->owner = this;
    b->update();
    return previous;
}

OrvUntypedPropertyBinding OrvUntypedPropertyData::takeBindingUntyped()
{
    std::shared_ptr<OrvPrivate::BindingPrivate> binding = std::move(m_binding);
    m_binding.reset();
    if (binding) {
        binding->clearDependencies();
        // The function is kept, so the returned binding can be installed again; until then
        // update() does nothing.
        binding->owner = nullptr;
    }
    return OrvUntypedPropertyBinding(std::move(binding));
}
