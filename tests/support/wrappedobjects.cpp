/*
 * Provides nodes that hand out themselves or other nodes as results, property values and signal
 * arguments. makeChild() and createNode() pass the maker as parent of the new node, while m_kept
 * is made once, with its factory.
 */
#include "tests/support/wrappedobjects.h"

#include "platform/object/orvreflect.h"

ORV_REFLECT(WrapNode)
    .signal<&WrapNode::pinged>("pinged")
    .signal<&WrapNode::carried>("carried", {"node"})
    .signal<&WrapNode::valueChanged>("valueChanged", {"value"})
    .slot<&WrapNode::ping>("ping")
    .slot<&WrapNode::makeChild>("makeChild")
    .property<&WrapNode::self>("self")
    .constant()
    .property<&WrapNode::value, &WrapNode::setValue>("value")
    .notify("valueChanged");

void WrapNode::pinged() { orvEmit(this, &WrapNode::pinged); }
void WrapNode::carried(WrapNode *node) { orvEmit(this, &WrapNode::carried, node); }
void WrapNode::valueChanged(int value) { orvEmit(this, &WrapNode::valueChanged, value); }

void WrapNode::setValue(int value)
{
    // The old value comes from the same atomic step as the write, so setting 3 twice over 0 emits
    // valueChanged once.
    if (m_value.exchange(value) != value)
        valueChanged(value);
}

// keptNode is reflected both as a slot and as the property `kept`, and both give the same pointer.
ORV_REFLECT(WrapFactory)
    .signal<&WrapFactory::nodeSent>("nodeSent", {"node"})
    .slot<&WrapFactory::createNode>("createNode")
    .slot<&WrapFactory::keptNode>("keptNode")
    .signal<&WrapFactory::valueSent>("valueSent", {"value"})
    .property<&WrapFactory::keptNode>("kept")
    .constant();

void WrapFactory::nodeSent(WrapNode *node) { orvEmit(this, &WrapFactory::nodeSent, node); }
void WrapFactory::valueSent(const OrvVariant &value) { orvEmit(this, &WrapFactory::valueSent, value); }
