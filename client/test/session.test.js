"use strict";
// The channel's end and its second life: close, per-call timeout, connect()
// and reconnect, against a scripted WebSocket.
const test = require("node:test");
const assert = require("node:assert/strict");
const { OrvParlon, texts, recordConsole, counterDescription, connectedChannel, reference } = require("./harness.js");

// Drives the event loop until the predicate holds; fails after the deadline.
async function until(label, predicate, deadlineMs = 5000) {
    const end = Date.now() + deadlineMs;
    while (!predicate()) {
        if (Date.now() > end)
            throw new Error("timed out waiting for " + label);
        await new Promise((resolve) => setTimeout(resolve, 1));
    }
}

// A WebSocket as the page sees one: events through addEventListener, text
// frames through onmessage. Every constructed socket is kept in `sockets`.
function scriptedWebSocket() {
    const sockets = [];
    class FakeSocket extends EventTarget {
        constructor(url, protocols) {
            super();
            this.url = url;
            this.protocols = protocols;
            this.sentTexts = [];
            this.onmessage = null;
            this.closedByClient = false;
            sockets.push(this);
        }
        get sent() { return this.sentTexts.map((text) => JSON.parse(text)); }
        send(text) { this.sentTexts.push(text); }
        close() { this.closedByClient = true; }
        open() { this.dispatchEvent(new Event("open")); }
        deliver(message) { this.onmessage({ data: JSON.stringify(message) }); }
        respond(id, data) { this.deliver({ type: 10, id, data }); }
        drop(code = 1006, reason = "") {
            const event = new Event("close");
            event.code = code;
            event.reason = reason;
            this.dispatchEvent(event);
        }
        fail() { this.dispatchEvent(new Event("error")); }
    }
    return { FakeSocket, sockets };
}

function failureOf(promise) {
    return promise.then(() => { throw new Error("the call did not fail"); }, (error) => error);
}

test("close(): pending calls reject naming the method and the reason, later calls at once", async (t) => {
    const { transport, channel } = connectedChannel();
    const closes = [];
    channel.onclose = (event) => closes.push(event);
    transport.close = () => { transport.closed = true; };
    const pending = failureOf(channel.objects.counter.add(1, 2));
    channel.close();
    const error = await pending;
    assert.equal(error.name, "OrvParlonError");
    assert.equal(error.message, "Call of counter.add failed: the channel was closed");
    assert.equal(error.object, "counter");
    assert.equal(error.method, "add");
    assert.equal(error.reason, "closed");
    assert.equal(transport.closed, true);
    assert.deepEqual(closes, [{ reason: "the channel was closed" }]);

    transport.clear();
    const later = await failureOf(channel.objects.counter["resize(int)"](3));
    assert.equal(later.message, "Call of counter.resize(int) failed: the channel was closed");
    channel.objects.counter.count = 4;
    channel.debug("x");
    assert.deepEqual(transport.sent, [], "nothing is sent once closed");
    channel.close();
    assert.equal(closes.length, 1, "onclose runs once");
});

test("a WebSocket's close ends the channel with its reason", async (t) => {
    const cases = [
        { label: "close with a code", end: (s) => s.drop(1006), reason: "the connection closed with code 1006" },
        { label: "close with a code and a reason", end: (s) => s.drop(1001, "going away"),
          reason: "the connection closed with code 1001 (going away)" },
        { label: "error, then close", end: (s) => { s.fail(); s.drop(1006); },
          reason: "the connection closed with code 1006" },
    ];
    for (const c of cases) {
        await t.test(c.label, async () => {
            const { FakeSocket } = scriptedWebSocket();
            const socket = new FakeSocket("ws://host/");
            const closes = [];
            const channel = new OrvParlon(socket, undefined, undefined, { onclose: (e) => closes.push(e.reason) });
            socket.respond(0, { counter: counterDescription() });
            const pending = failureOf(channel.objects.counter.add(1, 2));
            c.end(socket);
            assert.equal((await pending).message, "Call of counter.add failed: " + c.reason);
            assert.deepEqual(closes, [c.reason]);
            assert.equal(socket.onmessage, null);
            c.end(socket);
            assert.equal(closes.length, 1);
        });
    }
});

test("a call may time out; its late answer is ignored", async (t) => {
    const { transport, channel } = connectedChannel();
    channel.timeout = 5;
    const seen = [];
    const late = failureOf(channel.objects.counter.add(1, 2));
    const onTime = channel.objects.counter.add(3, 4);
    transport.respond(2, 7);
    assert.equal(await onTime, 7);
    const error = await late;
    assert.equal(error.message, "Call of counter.add failed: no answer within 5 ms");
    assert.equal(error.reason, "timeout");
    const record = recordConsole(t);
    transport.respond(1, 3);
    assert.deepEqual(record.errors, []);
    assert.deepEqual(channel.execCallbacks, {});
    // The channel goes on: a later call is answered as usual.
    channel.objects.counter.add(5, 6, (r) => seen.push(r));
    transport.respond(3, 11);
    assert.deepEqual(seen, [11]);
});

test("connect() resolves with the channel once init is answered", async () => {
    const { FakeSocket, sockets } = scriptedWebSocket();
    const connecting = OrvParlon.connect("ws://host:1/", { WebSocket: FakeSocket, protocols: ["p"], converters: "Date" });
    await until("the socket", () => sockets.length === 1);
    assert.equal(sockets[0].url, "ws://host:1/");
    assert.deepEqual(sockets[0].protocols, ["p"]);
    assert.deepEqual(sockets[0].sent, [], "nothing is sent before open");
    sockets[0].open();
    await until("init", () => sockets[0].sent.length === 1);
    assert.deepEqual(sockets[0].sent, [{ type: 3, extensions: { readAfterCall: true, errors: true }, id: 0 }],
                     "connect() asks for the extensions");
    sockets[0].respond(0, { counter: counterDescription() });
    const channel = await connecting;
    assert.ok(channel instanceof OrvParlon);
    assert.equal(channel.objects.counter.count, 0);
    assert.equal(channel.usedConverters.length, 1);
    assert.deepEqual(sockets[0].sent[1], { type: 4 });
});

test("connect() rejects with a clear error", async (t) => {
    const cases = [
        { label: "the socket fails to open", act: (s) => s.fail(),
          message: "Cannot connect to ws://host:1/: the connection failed" },
        { label: "the socket closes before open", act: (s) => s.drop(1006),
          message: "Cannot connect to ws://host:1/: the connection closed with code 1006" },
        { label: "the socket closes before init", act: async (s) => {
            s.open();
            await until("init", () => s.sent.length === 1);
            s.drop(1011);
        },
          message: "Cannot connect to ws://host:1/: Call of init failed: the connection closed with code 1011" },
    ];
    for (const c of cases) {
        await t.test(c.label, async () => {
            const { FakeSocket, sockets } = scriptedWebSocket();
            const connecting = failureOf(OrvParlon.connect("ws://host:1/", { WebSocket: FakeSocket, reconnect: true }));
            await until("the socket", () => sockets.length === 1);
            await c.act(sockets[0]);
            assert.equal((await connecting).message, c.message);
            assert.equal(sockets.length, 1, "no reconnect before a first session");
        });
    }
    await t.test("no WebSocket constructor", async () => {
        const saved = globalThis.WebSocket;
        delete globalThis.WebSocket;
        try {
            assert.equal((await failureOf(OrvParlon.connect("ws://host:1/"))).message, texts.noWebSocket);
        } finally {
            if (saved !== undefined)
                globalThis.WebSocket = saved;
        }
    });
    await t.test("a constructor that throws", async () => {
        const Throwing = function () { throw new SyntaxError("bad url"); };
        assert.equal((await failureOf(OrvParlon.connect("nope", { WebSocket: Throwing }))).message,
                     "Cannot connect to nope: bad url");
    });
});

// A session through connect() with reconnect, its first socket open and initialised.
async function reconnectingChannel(options = {}) {
    const { FakeSocket, sockets } = scriptedWebSocket();
    const events = [];
    const connecting = OrvParlon.connect("ws://host:1/", {
        WebSocket: FakeSocket,
        reconnect: { initialDelay: 1, maxDelay: 4, ...options.reconnect },
        onclose: (e) => events.push("close: " + e.reason),
        ondisconnect: (e) => events.push("disconnect: " + e.reason),
        onreconnect: () => events.push("reconnect"),
    });
    await until("the socket", () => sockets.length === 1);
    sockets[0].open();
    await until("init", () => sockets[0].sent.length === 1);
    sockets[0].respond(0, { counter: counterDescription(), other: counterDescription() });
    const channel = await connecting;
    return { channel, sockets, events };
}

test("reconnect: same proxies, fresh values, signals again, old wrapped objects destroyed", async () => {
    const { channel, sockets, events } = await reconnectingChannel();
    const counter = channel.objects.counter;
    const notified = [];
    counter.countChanged.connect((...args) => notified.push(["count", ...args]));
    counter.textEdited.connect((...args) => notified.push(["text", ...args]));
    const ticks = [];
    counter.ticked.connect((n) => ticks.push(n));
    let item;
    counter.echo((r) => { item = r; });
    sockets[0].respond(1, reference("{w}", counterDescription()));
    let itemDestroyed = 0;
    item.destroyed.connect(() => ++itemDestroyed);
    const pending = failureOf(counter.add(1, 2));

    sockets[0].drop(1006);
    const error = await pending;
    assert.equal(error.message, "Call of counter.add failed: the connection closed with code 1006");
    assert.equal(error.reason, "dropped");
    assert.equal(itemDestroyed, 1);
    assert.equal(channel.objects["{w}"], undefined);
    assert.deepEqual(Object.keys(item), []);
    assert.deepEqual(events, ["disconnect: the connection closed with code 1006"]);
    const during = await failureOf(counter.add(1, 2));
    assert.equal(during.message, "Call of counter.add failed: the connection is down");

    // The first attempt fails; the second opens.
    await until("a second socket", () => sockets.length === 2);
    sockets[1].fail();
    await until("a third socket", () => sockets.length === 3);
    sockets[2].open();
    await until("init again", () => sockets[2].sent.length === 1);
    assert.equal(sockets[2].sent[0].type, 3);
    const fresh = counterDescription();
    fresh.properties[1][3] = 7;       // count changed
    sockets[2].respond(sockets[2].sent[0].id, { counter: fresh, added: counterDescription() });

    assert.equal(channel.objects.counter, counter, "the same proxy");
    assert.equal(counter.count, 7);
    assert.deepEqual(notified, [["count", 7]], "only the changed value notifies");
    assert.ok(channel.objects.added, "a newly registered object gets a proxy");
    assert.equal(channel.objects.other, undefined, "an id the host no longer has is gone");
    assert.equal(channel.transport, sockets[2]);
    const requests = sockets[2].sent.slice(1);
    assert.deepEqual(requests, [{ type: 7, object: "counter", signal: 11 }, { type: 4 }],
                     "the forwarded signal is asked for again, then idle");
    assert.deepEqual(events.slice(1), ["reconnect"]);

    sockets[2].deliver({ type: 1, object: "counter", signal: 11, args: [5] });
    assert.deepEqual(ticks, [5]);
    const call = counter.add(2, 3);
    sockets[2].respond(sockets[2].sent[sockets[2].sent.length - 1].id, 5);
    assert.equal(await call, 5);

    channel.close();
    assert.equal(sockets[2].closedByClient, true);
    assert.deepEqual(events.slice(2), ["close: the channel was closed"]);
});

test("reconnect gives up after maxAttempts and closes", async () => {
    const { channel, sockets, events } = await reconnectingChannel({ reconnect: { maxAttempts: 2 } });
    sockets[0].drop(1006);
    await until("a second socket", () => sockets.length === 2);
    sockets[1].fail();
    await until("a third socket", () => sockets.length === 3);
    sockets[2].drop(1006);
    await until("the close", () => events.length === 2);
    assert.deepEqual(events, ["disconnect: the connection closed with code 1006",
                              "close: reconnecting gave up after 2 attempts"]);
    assert.equal((await failureOf(channel.objects.counter.add(1, 2))).reason, "closed");
});

test("close() while reconnecting stops the attempts", async () => {
    const { channel, sockets, events } = await reconnectingChannel({ reconnect: { initialDelay: 1 } });
    sockets[0].drop(1006);
    await until("a second socket", () => sockets.length === 2);
    channel.close();
    sockets[1].open();
    await until("the late socket to be closed", () => sockets[1].closedByClient);
    assert.deepEqual(sockets[1].sent, []);
    assert.deepEqual(events, ["disconnect: the connection closed with code 1006", "close: the channel was closed"]);
});

test("only a channel that asks sends the extensions in its init", async (t) => {
    const cases = [
        { label: "the constructor without options", make: (T) => new OrvParlon(new T("ws://h/")), asks: false },
        { label: "the constructor asking", make: (T) => new OrvParlon(new T("ws://h/"), undefined, undefined,
                                                                       { readAfterCall: true, errors: true }), asks: true },
        { label: "connect() by default", connect: {}, asks: true },
        { label: "connect() told not to", connect: { readAfterCall: false, errors: false }, asks: false },
    ];
    for (const c of cases) {
        await t.test(c.label, async () => {
            const { FakeSocket, sockets } = scriptedWebSocket();
            if (c.make) {
                c.make(FakeSocket);
            } else {
                OrvParlon.connect("ws://h/", { WebSocket: FakeSocket, ...c.connect });
                await until("the socket", () => sockets.length === 1);
                sockets[0].open();
                await until("init", () => sockets[0].sent.length === 1);
            }
            assert.deepEqual(sockets[0].sent, [c.asks ? { type: 3, extensions: { readAfterCall: true, errors: true }, id: 0 }
                                                      : { type: 3, id: 0 }]);
        });
    }
});

// A channel whose host granted a session: the first init answered as a session host answers it.
async function sessionChannel() {
    const { FakeSocket, sockets } = scriptedWebSocket();
    const events = [];
    const connecting = OrvParlon.connect("ws://host:1/", {
        WebSocket: FakeSocket,
        reconnect: { initialDelay: 1, maxDelay: 4 },
        onreconnect: (again, info) => events.push(info),
    });
    await until("the socket", () => sockets.length === 1);
    sockets[0].open();
    await until("init", () => sockets[0].sent.length === 1);
    assert.deepEqual(sockets[0].sent[0], { type: 3, extensions: { readAfterCall: true, errors: true, resume: true }, id: 0 });
    sockets[0].deliver({ type: 10, id: 0, data: { counter: counterDescription() }, seq: 1, ack: 0,
                         extensions: { resume: { token: "T", grace: 30000 } } });
    const channel = await connecting;
    return { channel, sockets, events };
}

test("a session: numbered both ways, resumed after a drop with what each side missed", async () => {
    const { channel, sockets, events } = await sessionChannel();
    const counter = channel.objects.counter;
    assert.deepEqual(sockets[0].sent[1], { type: 4, ack: 1 }, "the idle after init acknowledges the answer");
    const answered = counter.add(1, 2);                  // our message 2
    const lost = counter.add(3, 4);                      // our message 3, which the host never gets
    sockets[0].deliver({ type: 10, id: 1, data: 3, seq: 2, ack: 2 });
    assert.equal(await answered, 3);
    const seen = [];
    counter.countChanged.connect((value) => seen.push(value));
    sockets[0].drop(1006);

    await until("a second socket", () => sockets.length === 2);
    sockets[1].open();
    await until("the resume request", () => sockets[1].sent.length === 1);
    assert.deepEqual(sockets[1].sent[0], { type: 3, id: 3,
        extensions: { readAfterCall: true, errors: true, resume: { token: "T", received: 2, resendFrom: 3 } } });
    // The host has 2 of ours; it had sent an update (seq 3) we never got.
    sockets[1].deliver({ type: 10, id: 3, data: {},
                         extensions: { resume: { token: "T", grace: 30000, resumed: true, received: 2 } } });
    assert.deepEqual(sockets[1].sent.slice(1), [{ type: 6, object: "counter", method: "add", args: [3, 4], id: 2, ack: 1 }],
                     "what the host lacks goes again, as it was");
    sockets[1].deliver({ type: 2, data: [{ object: "counter", signals: { 4: [5] }, properties: { 1: 5 } }], seq: 3, ack: 3 });
    sockets[1].deliver({ type: 2, data: [{ object: "counter", signals: { 4: [5] }, properties: { 1: 5 } }], seq: 3, ack: 3 });
    sockets[1].deliver({ type: 10, id: 2, data: 7, seq: 4, ack: 3 });
    assert.equal(await lost, 7, "the call pending at the drop is answered");
    assert.deepEqual(seen, [5], "a message brought twice is applied once");
    assert.deepEqual(events, [{ resumed: true }]);
    assert.equal(channel.objects.counter, counter);
    assert.deepEqual(sockets[1].sent.filter((m) => m.type === 3).length, 1, "no second init");
    channel.close();
});

test("a session the host no longer has: pending calls fail, the channel initialises again", async () => {
    const { channel, sockets, events } = await sessionChannel();
    const pending = failureOf(channel.objects.counter.add(1, 2));
    sockets[0].drop(1006);
    await until("a second socket", () => sockets.length === 2);
    sockets[1].open();
    await until("the resume request", () => sockets[1].sent.length === 1);
    sockets[1].deliver({ type: 10, id: sockets[1].sent[0].id, data: { counter: counterDescription() }, seq: 1, ack: 0,
                         extensions: { resume: { token: "U", grace: 30000 } } });
    assert.equal((await pending).message, "Call of counter.add failed: the connection closed with code 1006");
    assert.deepEqual(events, [{ resumed: false }]);
    assert.deepEqual(sockets[1].sent[1], { type: 4, ack: 1 }, "idle in the new session");
    channel.close();
});

test("close() while a session is being resumed: the late answer reopens nothing", async () => {
    const { channel, sockets, events } = await sessionChannel();
    const pending = failureOf(channel.objects.counter.add(1, 2));
    sockets[0].drop(1006);
    await until("a second socket", () => sockets.length === 2);
    sockets[1].open();
    await until("the resume request", () => sockets[1].sent.length === 1);
    const onmessage = sockets[1].onmessage;
    channel.close();
    assert.equal((await pending).reason, "closed");
    onmessage({ data: JSON.stringify({ type: 10, id: sockets[1].sent[0].id, data: {},
                                       extensions: { resume: { token: "T", grace: 30000, resumed: true, received: 1 } } }) });
    assert.deepEqual(events, []);
    assert.equal((await failureOf(channel.objects.counter.add(3, 4))).reason, "closed");
    assert.equal(sockets[1].sent.length, 1, "nothing resent");
});
