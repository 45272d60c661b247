/*
 * Holds the parts of futures that need no template parameter: the cancelled state behind
 * default-constructed futures, and the registration of OrvFuture<void> as the type other futures
 * convert to.
 */
#include "platform/future/orvfuture.h"

#include <cxxabi.h>

#include <cstdlib>

namespace OrvPrivate {

std::shared_ptr<OrvFutureInterfaceBase> makeCanceledFutureState()
{
    auto state = std::make_shared<OrvFutureInterfaceBase>();
    state->reportStarted();
    state->reportCanceled();
    state->reportFinished();
    return state;
}

OrvMetaType registerVoidFutureMetaType()
{
    // Registered once, on the first call, which may come from another static initializer before
    // voidFutureType below is set.
    static const OrvMetaType type = orvRegisterMetaType<OrvFuture<void>>("OrvFuture<void>");
    return type;
}

std::string cxxTypeName(const std::type_info &type)
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    // __cxa_demangle allocates with malloc, so the text is copied before it is freed; free accepts
    // null.
    std::free(demangled);
    return name;
}

void registerFutureConversionToVoid(int fromTypeId, bool (*convert)(const void *from, void *to))
{
    OrvMetaType::registerConverterFunction(fromTypeId, registerVoidFutureMetaType().id(), convert);
}

} // namespace OrvPrivate

namespace {
// Known from load on, so that a variant holding any future finds its way to OrvFuture<void>.
const OrvMetaType voidFutureType = orvRegisterFutureMetaType<void>();
} // namespace
