/*
 * Answers a client's call whose result is a future, once that future finishes, fails or is
 * cancelled. attachFutureResponse() turns the returned value into an OrvFuture<void>, chains a
 * continuation on it, and the continuation reads the result out of the type-erased result store by
 * the type named in the future's own type name. Outcomes go through DispatchToPublisher, which
 * moves them to the publisher's thread, and then to SendResponse, which wraps and sends them.
 * Publisher and transport are held by weak references, so an answer whose receiver has gone is
 * dropped silently.
 */
#include "platform/future/orvfuture.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvmetaobjectpublisher_p.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublisherasync_p.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>

void SendResponse::operator()(const OrvVariant &value) const
{
    OrvMetaObjectPublisher *p = publisher.data();
    OrvParlonAbstractTransport *t = transport.data();
    if (!p || !t)
        return;
    const OrvJsonValue data = p->wrapResult(value, t, OrvString());
    // Wrapping runs code of the host; the transport may have gone meanwhile.
    if (OrvParlonAbstractTransport *still = transport.data())
        p->sendResponse(still, OrvMetaObjectPublisher::createResponse(id, data));
}

void SendResponse::fail(const OrvMetaObjectPublisher::CallFailure &failure) const
{
    fail(failure, OrvVariant(OrvJsonValue(OrvJsonValue::Null)));
}

// Picks the form of the failure by what the client announced: an error response if it knows the
// errors extension, else `plainAnswer` sent as an ordinary result, so that its call still
// completes.
void SendResponse::fail(const OrvMetaObjectPublisher::CallFailure &failure, const OrvVariant &plainAnswer) const
{
    OrvMetaObjectPublisher *p = publisher.data();
    OrvParlonAbstractTransport *t = transport.data();
    if (!p || !t)
        return;
    if (!p->clientExtensions(t).errors) {
        (*this)(plainAnswer);
        return;
    }
    // The text of a host exception reaches the client only when the publisher allows it; otherwise
    // a fixed message replaces it and the reason stays the same.
    if (failure.reason == OrvParlonErrors::methodThrew && !p->sendExceptionTexts()) {
        p->sendResponse(t, OrvMetaObjectPublisher::createErrorResponse(
                               id, {failure.reason, OrvParlonErrors::methodThrewHiddenMessage}));
        return;
    }
    p->sendResponse(t, OrvMetaObjectPublisher::createErrorResponse(id, failure));
}

OrvMetaType futureVoidMetaType()
{
    static const OrvMetaType type = orvRegisterFutureMetaType<void>();
    return type;
}

// The type between the angle brackets, looked up by name; invalid when the name is null, empty or
// not of this form.
OrvMetaType futureResultType(const char *typeName)
{
    if (!typeName || !*typeName)
        return {};
    const std::string_view name(typeName);
    constexpr std::string_view prefix = "OrvFuture<";
    if (!name.starts_with(prefix) || !name.ends_with('>'))
        return {};
    // For "OrvFuture<int>" the name has 14 characters and the prefix 10, so 14 - 10 - 1 = 3
    // characters remain: "int".
    return OrvMetaType::fromName(name.substr(prefix.size(), name.size() - prefix.size() - 1));
}

namespace {

// Brings the answer back to the publisher's thread. The thread is taken when
// the future is attached, on the publisher's thread: from a worker the
// publisher itself is never touched, only its weak reference is read.
struct DispatchToPublisher
{
    OrvPointer<OrvMetaObjectPublisher> context;
    OrvThread *publisherThread;
    SendResponse sendResponse;

    void operator()(const OrvVariant &value) const
    {
        // Captures copies, since a posted answer runs after this call has returned.
        run([sendResponse = sendResponse, value] { sendResponse(value); });
    }
    void fail(const OrvMetaObjectPublisher::CallFailure &failure, const OrvVariant &plainAnswer) const
    {
        run([sendResponse = sendResponse, failure, plainAnswer] { sendResponse.fail(failure, plainAnswer); });
    }
    template<typename Answer>
    void run(Answer answer) const
    {
        if (!context || !publisherThread)
            return;
        // On the publisher's thread the answer is sent at once, without a turn through the event
        // queue.
        if (publisherThread->isCurrentThread()) {
            answer();
            return;
        }
        // sendResponse checks both weak references again on the publisher's thread.
        publisherThread->post(std::move(answer));
    }
};

using CallFailure = OrvMetaObjectPublisher::CallFailure;

CallFailure threw(const std::string &text)
{
    return {OrvParlonErrors::methodThrew, orvEscapedText(text, orvClientInputLimit)};
}

} // namespace

// Must be called on the publisher's thread, whose identity is recorded here for the continuation.
// A conversion that throws is answered directly, as no future exists to wait for.
void attachFutureResponse(const OrvVariant &result, const OrvPointer<OrvMetaObjectPublisher> &context,
                          const SendResponse &sendResponse)
{
    const OrvMetaType valueType = futureResultType(result.typeName());
    OrvFuture<void> future;
    if (result.metaType() == futureVoidMetaType()) {
        future = *static_cast<const OrvFuture<void> *>(result.data());
    } else {
        // The starting value counts: if no conversion fills it in, the future stays cancelled and
        // the call is answered as cancelled instead of waiting forever.
        future = orvMakeCanceledFuture();
        try {
            // A conversion the host may have registered.
            OrvMetaType::convert(result.metaType(), result.data(), futureVoidMetaType(), &future);
        } catch (...) {
            sendResponse.fail(
                threw(warnHostThrew(OrvParlonWarnings::convertingValue, result.typeName() ? result.typeName() : "")));
            return;
        }
    }
    OrvMetaObjectPublisher *publisher = context.data();
    const DispatchToPublisher dispatch{context, publisher ? publisher->thread() : nullptr, sendResponse};

    OrvFuture<void> continued = future.then([valueType, future, dispatch] {
        // A void future, or one whose value type is not registered, answers with an invalid
        // variant.
        if (!valueType.isValid() || valueType.id() == OrvMetaType::Void) {
            dispatch(OrvVariant());
            return;
        }
        OrvVariant value;
        bool resultList = false;
        std::exception_ptr threwCopying;
        {
            // The lock covers the check and the copy together, as resultPointer() points into the
            // store itself.
            std::lock_guard lock(future.mutex());
            const OrvResultStoreBase &store = future.resultStoreBase();
            if (store.hasResult(0)) {
                // Results reported as a list are not read: `value` stays invalid, and that is what
                // the client receives after the warning.
                if (store.resultReportedInList(0)) {
                    resultList = true;
                } else {
                    // The copy is host code, run on whatever thread finished the future.
                    try {
                        value = OrvVariant(valueType, store.resultPointer(0));
                    } catch (...) {
                        // Warned about below, outside the future's lock.
                        threwCopying = std::current_exception();
                    }
                }
            }
        }
        if (resultList)
            orvWarning() << OrvParlonWarnings::resultLists;
        if (!threwCopying) {
            dispatch(value);
            return;
        }
        // Rethrown only so that warnHostThrew(), called within the handler, can describe the
        // exception.
        try {
            std::rethrow_exception(threwCopying);
        } catch (...) {
            const std::string text = warnHostThrew(OrvParlonWarnings::takingFutureResult,
                                                   valueType.name() ? valueType.name() : "");
            dispatch.fail(threw(text), OrvVariant(OrvJsonValue(OrvJsonValue::Null)));
        }
    });
    // Cancellation skips the continuation above, so it needs an answer of its own; clients without
    // the errors extension get an invalid variant here, not the JSON null used for exceptions.
    continued.onCanceled([continued, dispatch]() mutable {
        if (continued.isCanceled())
            dispatch.fail({OrvParlonErrors::cancelled, OrvParlonErrors::cancelledMessage}, OrvVariant());
    });
}
