/*
 * Ties an observer object to a property through one embedded list node, so attaching it elsewhere
 * ends the earlier attachment, and passes each change to the callback or handler given at
 * construction.
 */
#include "platform/property/orvpropertyobserver.h"

#include "platform/property/orvbindable.h"

OrvPropertyObserver::OrvPropertyObserver(Callback callback) : m_callback(callback) {}

OrvPropertyObserver::OrvPropertyObserver(std::function<void()> handler) : m_handler(std::move(handler)) {}

void OrvPropertyObserver::setSource(const OrvUntypedBindable &bindable)
{
    if (OrvUntypedPropertyData *property = bindable.data())
        setSource(*property);
    else
        detach();
}

void OrvPropertyObserver::setSource(OrvUntypedPropertyData &property)
{
    // Need not be cleared on detaching: source() returns it only while the node is linked.
    m_source = &property;
    property.appendObserverNode(&m_node);
}

void OrvPropertyObserver::notify(OrvUntypedPropertyData *source)
{
    if (m_callback)
        m_callback(this, source);
    else if (m_handler)
        m_handler();
}
