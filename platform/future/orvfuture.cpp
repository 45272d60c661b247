#include "platform/future/orvfuture.h"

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
    static const OrvMetaType type = orvRegisterMetaType<OrvFuture<void>>("OrvFuture<void>");
    return type;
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
