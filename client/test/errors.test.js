"use strict";
// Error answers: a channel that asks for them (connect() by default, the
// constructor with { errors: true }) rejects a failed call with an
// OrvParlonError carrying the host's reason; without them it is the plain
// client, whose failed call resolves with null.
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { OrvParlonError } = require("../orvparlon.js");
const { OrvParlon, MockTransport, counterDescription } = require("./harness.js");

function channelWith(options) {
    const transport = new MockTransport();
    const channel = new OrvParlon(transport, undefined, undefined, options);
    const init = transport.last();
    transport.respond(0, { counter: counterDescription() });
    transport.clear();
    return { transport, channel, init };
}

// The answers a host sends for each reason, as the errors extension words them.
const reasons = [
    { reason: "unknownObject", message: "No published object \"counter\": it was destroyed, deregistered or never published" },
    { reason: "unknownMethod", message: "No public method or slot named \"add\"" },
    { reason: "noMatchingOverload", message: "No overload of \"add\" takes this number of arguments (1); candidates: add(int,int)" },
    { reason: "badArgument", message: "Argument 1 of add(int,int) does not convert to int (got object)" },
    { reason: "methodThrew", message: "negative" },
    { reason: "deletionRefused", message: "The host does not let clients delete this object" },
    { reason: "cancelled", message: "The method's future was cancelled" },
    { reason: "callFailed", message: "The call could not be made" },
];

test("the constructor without options asks for nothing; with errors: true it asks", () => {
    assert.deepEqual(channelWith(undefined).init, { type: 3, id: 0 });
    assert.deepEqual(channelWith({ errors: false }).init, { type: 3, id: 0 });
    assert.deepEqual(channelWith({ errors: true }).init, { type: 3, id: 0, extensions: { errors: true } });
    assert.deepEqual(channelWith({ errors: true, readAfterCall: true }).init,
                     { type: 3, id: 0, extensions: { readAfterCall: true, errors: true } });
});

test("each reason of an error answer rejects with an OrvParlonError", async (t) => {
    for (const row of reasons) {
        await t.test(row.reason, async () => {
            const { transport, channel } = channelWith({ errors: true });
            const call = channel.objects.counter.add(1, 2);
            transport.deliver({ type: 10, id: 1, data: null, error: { reason: row.reason, message: row.message } });
            const error = await call.then(() => null, (e) => e);
            assert.ok(error instanceof OrvParlonError, "an OrvParlonError");
            assert.ok(error instanceof Error, "an Error");
            assert.equal(error.name, "OrvParlonError");
            assert.equal(error.object, "counter");
            assert.equal(error.method, "add");
            assert.equal(error.reason, row.reason);
            assert.equal(error.message, "Call of counter.add failed: " + row.message);
            assert.match(error.stack, /OrvParlonError/);
        });
    }
});

test("a malformed error member still fails the call", async () => {
    const { transport, channel } = channelWith({ errors: true });
    const call = channel.objects.counter.add(1, 2);
    transport.deliver({ type: 10, id: 1, data: null, error: "broken" });
    const error = await call.then(() => null, (e) => e);
    assert.equal(error.reason, "callFailed");
    assert.equal(error.message, "Call of counter.add failed: callFailed");
});

test("without error answers a failed call resolves with null, a result as ever", async () => {
    const { transport, channel } = channelWith(undefined);
    const failed = channel.objects.counter.add(1, 2);
    transport.respond(1, null);
    assert.equal(await failed, null);
    const { transport: other, channel: asking } = channelWith({ errors: true });
    const succeeded = asking.objects.counter.add(1, 2);
    other.respond(1, 3);
    assert.equal(await succeeded, 3);
    const nothing = asking.objects.counter.add(1, 2);
    other.respond(2, null);
    assert.equal(await nothing, null, "a null result is no error");
});

test("a result callback gets null for a failed call", () => {
    const { transport, channel } = channelWith({ errors: true });
    const results = [];
    channel.objects.counter.add(1, 2, (result) => results.push(result));
    transport.deliver({ type: 10, id: 1, data: null, error: { reason: "methodThrew", message: "negative" } });
    assert.deepEqual(results, [null]);
});

test("the client's own failures are OrvParlonErrors too", async () => {
    const { channel } = channelWith({ errors: true });
    const pending = channel.objects.counter.add(1, 2);
    channel.close();
    const error = await pending.then(() => null, (e) => e);
    assert.ok(error instanceof OrvParlonError);
    assert.equal(error.reason, "closed");
});

test("one OrvParlonError class, whichever form a program loads", async () => {
    const fromModule = await import(pathToFileURL(path.join(__dirname, "..", "index.mjs")).href);
    assert.equal(fromModule.OrvParlonError, OrvParlonError);
    const { transport, channel } = channelWith({ errors: true });
    const call = channel.objects.counter.add(1, 2);
    transport.deliver({ type: 10, id: 1, data: null, error: { reason: "methodThrew", message: "negative" } });
    assert.ok(await call.then(() => false, (e) => e instanceof fromModule.OrvParlonError));
});
