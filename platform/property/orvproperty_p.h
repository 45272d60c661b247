// Binding internals: the shared state of one binding and its dependency links.
#pragma once

#include "platform/property/orvproperty.h"

#include <memory>
#include <vector>

namespace OrvPrivate {

// Links a binding to one property it read during its last evaluation.
struct DependencyNode : PropertyObserverNode
{
    DependencyNode(BindingPrivate *b, const OrvUntypedPropertyData *s)
        : PropertyObserverNode(Kind::Dependency), binding(b), source(s)
    {
    }
    BindingPrivate *binding;
    const OrvUntypedPropertyData *source; // compared only, never dereferenced
};

class BindingPrivate : public std::enable_shared_from_this<BindingPrivate>
{
public:
    BindingPrivate(OrvMetaType type, std::function<bool(OrvUntypedPropertyData *)> evaluate)
        : valueType(type), evaluateFunction(std::move(evaluate))
    {
    }

    // Re-evaluates into the owner and notifies the owner's observers when the
    // value changed; refuses (with the loop warning) to run inside itself.
    void update();
    void addDependency(const OrvUntypedPropertyData *source);
    void clearDependencies() { dependencies.clear(); }

    OrvMetaType valueType;
    std::function<bool(OrvUntypedPropertyData *)> evaluateFunction;
    OrvUntypedPropertyData *owner = nullptr;                   // the property it is installed on
    std::vector<std::unique_ptr<DependencyNode>> dependencies; // nodes must not move while linked
    bool updating = false;                                     // evaluating, storing or notifying its result
};

} // namespace OrvPrivate
