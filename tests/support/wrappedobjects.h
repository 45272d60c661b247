// Reflected classes whose objects reach clients as values (results, property
// values, signal arguments), for the wrapping, signal forwarding and lifetime
// tests. Layouts that tests rely on by index (OrvObject's own members are
// methods 0..3 and property 0):
//
// WrapNode (OrvObject):
//   methods     4  signal pinged()
//               5  signal carried(WrapNode* node)
//               6  signal valueChanged(int value)      notify of value
//               7  slot ping()                         emits pinged()
//               8  slot WrapNode* makeChild()          a new child on every call
//   properties  1  self (WrapNode*, constant)          the node itself
//               2  value (int, notify valueChanged)
//
// WrapFactory (OrvObject), meant to be registered:
//   methods     4  signal nodeSent(WrapNode* node)
//               5  slot WrapNode* createNode()         a new child on every call
//               6  slot WrapNode* keptNode()           the same child every time
//               7  signal valueSent(OrvVariant value)
//   properties  1  kept (WrapNode*, constant)          that same child
//
// Thread safety: like any OrvObject; `value` may be set from the object's
// thread while others read it.
#pragma once

#include "platform/object/orvobject.h"
#include "platform/values/orvvariant.h"

#include <atomic>

class WrapNode : public OrvObject
{
    ORV_OBJECT(WrapNode, OrvObject)
public:
    explicit WrapNode(OrvObject *parent = nullptr) : OrvObject(parent) {}

    // signals
    void pinged();
    void carried(WrapNode *node);
    void valueChanged(int value);

    // slots
    void ping() { pinged(); }
    WrapNode *makeChild() { return new WrapNode(this); }

    // properties
    WrapNode *self() const { return const_cast<WrapNode *>(this); }
    int value() const { return m_value.load(); }
    void setValue(int value);

private:
    std::atomic<int> m_value{0};
};

class WrapFactory : public OrvObject
{
    ORV_OBJECT(WrapFactory, OrvObject)
public:
    explicit WrapFactory(OrvObject *parent = nullptr) : OrvObject(parent), m_kept(new WrapNode(this)) {}

    // signals
    void nodeSent(WrapNode *node);
    void valueSent(const OrvVariant &value);

    WrapNode *createNode() { return new WrapNode(this); }
    WrapNode *keptNode() const { return m_kept; }

private:
    WrapNode *m_kept;
};
