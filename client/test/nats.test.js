"use strict";
// natsTransport() against a scripted NATS connection: the hello, the frames'
// numbers both ways, repeats and gaps, the host's end, a refused
// subscription and a reconnect. The cluster tests (tests/nats/) run it
// against real servers.
const test = require("node:test");
const assert = require("node:assert/strict");
const { natsTransport } = require("../orvparlonnats.js");

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const answer = { session: "0123", in: "parlon.parlon.in.public.0123", out: "parlon.parlon.out.public.0123",
                 heartbeat: 60000, timeout: 60000 };

// What the page's NATS connection did, and the host's side of it.
function scriptedConnection({ reply = answer, fail = null } = {}) {
    const connection = {
        requests: [],
        published: [],
        callbacks: {},
        statusEvents: [],
        request(subject, data, options) {
            connection.requests.push({ subject, data: JSON.parse(decoder.decode(data)), options });
            return fail ? Promise.reject(fail) : Promise.resolve({ data: encoder.encode(JSON.stringify(reply)) });
        },
        subscribe(subject, { callback }) {
            connection.callbacks[subject] = callback;
            return { unsubscribe() { delete connection.callbacks[subject]; } };
        },
        publish(subject, data) {
            connection.published.push({ subject, text: decoder.decode(data) });
        },
        status() {
            const waiting = [];
            return {
                push(event) { waiting.shift()?.({ value: event, done: false }); },
                stop() { waiting.shift()?.({ value: undefined, done: true }); },
                [Symbol.asyncIterator]() { return this; },
                next() { return new Promise((resolve) => { waiting.push(resolve); connection.statusIterator = this; }); },
            };
        },
        // The host sends a frame to the page.
        host(text) {
            connection.callbacks[answer.out](null, { data: encoder.encode(text) });
        },
        frames() {
            return connection.published.map((entry) => entry.text);
        },
    };
    return connection;
}

async function openSession(t, options) {
    const connection = scriptedConnection(options);
    const transport = await natsTransport(connection, "parlon");
    t.after(() => transport.close());
    const received = [];
    transport.onmessage = (event) => received.push(event.data);
    const closes = [];
    transport.addEventListener("close", (event) => closes.push(event.reason));
    return { connection, transport, received, closes };
}

test("the hello asks the named host, with the space when given", async (t) => {
    const connection = scriptedConnection();
    const transport = await natsTransport(connection, "plant", { space: "alice", timeout: 1234 });
    t.after(() => transport.close());
    assert.deepEqual(connection.requests, [{ subject: "parlon.plant.hello", data: { space: "alice" },
                                            options: { timeout: 1234 } }]);
    assert.equal(transport.session, "0123");
    assert.deepEqual(Object.keys(connection.callbacks), [answer.out], "listens on the session's subject");
});

test("a hello nobody answers, or a refusal, rejects with the reason", async () => {
    const cases = [
        { options: { fail: new Error("503") }, message: "No Parlon host answered on NATS as parlon (parlon.parlon.hello): 503" },
        { options: { reply: { error: "too many sessions" } }, message: "The Parlon host refused the session: too many sessions" },
        { options: { reply: { session: "x" } }, message: "The Parlon host's hello answer cannot be read" },
    ];
    for (const c of cases) {
        const error = await natsTransport(scriptedConnection(c.options), "parlon").then(() => null, (e) => e);
        assert.equal(error && error.message, c.message);
    }
});

test("frames are numbered, acknowledged, and repeats and gaps handled", async (t) => {
    const { connection, transport, received } = await openSession(t);
    transport.send('{"type":3,"id":0}');
    transport.send('{"type":4}');
    assert.deepEqual(connection.frames(), ['m 1 0\n{"type":3,"id":0}', 'm 2 0\n{"type":4}']);

    connection.host('m 1 2\n{"type":10,"id":0,"data":{}}');
    connection.host('m 1 2\n{"type":10,"id":0,"data":{}}');  // a resend we had already
    assert.deepEqual(received, ['{"type":10,"id":0,"data":{}}'], "a repeat is not delivered again");

    connection.host('m 3 2\n{"type":1}');                    // 2 went missing
    assert.deepEqual(received.length, 1, "nothing out of order is delivered");
    assert.equal(connection.frames().at(-1), "r 2 1\n", "asks for what follows 1");
    connection.host('m 2 2\n{"type":2}');
    connection.host('m 3 2\n{"type":1}');
    assert.deepEqual(received.slice(1), ['{"type":2}', '{"type":1}']);

    // The host asks again for what it lost: everything unacknowledged goes again.
    transport.send('{"type":4}');
    connection.host("r 3 2\n");
    assert.deepEqual(connection.frames().slice(-1), ['m 3 3\n{"type":4}']);
});

test("the host's end, a refused subscription and a lost connection close the session", async (t) => {
    const ended = await openSession(t);
    ended.connection.host("c 0 0\n");
    assert.deepEqual(ended.closes, ["the host ended the session"]);
    ended.transport.send("{}");
    assert.deepEqual(ended.connection.frames(), [], "nothing is sent after the end");

    const refused = await openSession(t);
    refused.connection.callbacks[answer.out](new Error("PERMISSIONS_VIOLATION"), null);
    assert.deepEqual(refused.closes, ["the NATS server refused the session's subscription: PERMISSIONS_VIOLATION"]);
    assert.deepEqual(refused.connection.frames(), ["c 0 0\n"], "the host is told");
});

test("after a reconnect the page asks the host for what it missed", async (t) => {
    const { connection, transport } = await openSession(t);
    transport.send("{}");
    await new Promise((resolve) => setImmediate(resolve));
    connection.statusIterator.push({ type: "reconnect" });
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(connection.frames().at(-1), "r 1 0\n");
});

test("an idle page beats, and a host that stays silent ends the session", async (t) => {
    const { connection, closes } = await openSession(t, { reply: { ...answer, heartbeat: 50, timeout: 300 } });
    const deadline = Date.now() + 5000;
    while (closes.length === 0 && Date.now() < deadline)
        await new Promise((resolve) => setTimeout(resolve, 20));
    assert.deepEqual(closes, ["the host did not answer for 300 ms"]);
    const frames = connection.frames();
    assert.ok(frames.filter((frame) => frame === "h 0 0\n").length >= 2, "beats while idle: " + frames.join("|"));
    assert.equal(frames.at(-1), "c 0 0\n", "the host is told");
});

test("a page that goes away ends its session", async (t) => {
    const listeners = {};
    globalThis.window = {
        addEventListener: (type, listener) => { listeners[type] = listener; },
        removeEventListener: (type, listener) => { if (listeners[type] === listener) delete listeners[type]; },
    };
    t.after(() => { delete globalThis.window; });
    const { connection, closes } = await openSession(t);
    assert.equal(typeof listeners.pagehide, "function");
    listeners.pagehide();
    assert.deepEqual(connection.frames(), ["c 0 0\n"]);
    assert.deepEqual(closes, ["the page went away"], "the channel hears of it too");
    assert.equal(listeners.pagehide, undefined, "and stops listening");
});
