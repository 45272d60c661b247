"use strict";
// connect() given a function that opens a transport (e.g. natsTransport of
// "parlon/nats") in place of a URL: each session comes from the function,
// and what it rejects with is what connect() rejects with.
const test = require("node:test");
const assert = require("node:assert/strict");
const { OrvParlon } = require("../orvparlon.js");
const { MockTransport, counterDescription } = require("./harness.js");

async function until(label, condition) {
    for (let i = 0; i < 200 && !condition(); ++i)
        await new Promise((resolve) => setImmediate(resolve));
    assert.ok(condition(), "waited in vain for " + label);
}

// A transport that can also say it closed, as natsTransport's does.
class ClosingTransport extends MockTransport {
    constructor() {
        super();
        this.listeners = [];
    }
    addEventListener(type, listener) {
        if (type === "close")
            this.listeners.push(listener);
    }
    lose(reason) {
        for (const listener of this.listeners)
            listener({ type: "close", reason });
    }
}

test("connect(opener) inits over the transport it resolves with, and again after a drop", async () => {
    const opened = [];
    const open = () => {
        const transport = new ClosingTransport();
        opened.push(transport);
        return Promise.resolve(transport);
    };
    const reconnects = [];
    const connecting = OrvParlon.connect(open, { reconnect: { initialDelay: 1 }, onreconnect: (c) => reconnects.push(c) });
    await until("the first transport's init", () => opened.length === 1 && opened[0].sentTexts.length === 1);
    assert.equal(opened[0].sent[0].type, 3);
    opened[0].respond(0, { counter: counterDescription() });
    const channel = await connecting;
    assert.equal(channel.objects.counter.count, 0);

    opened[0].lose("the host ended the session");
    await until("a second transport's init", () => opened.length === 2 && opened[1].sentTexts.length === 1);
    opened[1].respond(opened[1].sent[0].id, { counter: counterDescription() });
    await until("the reconnect", () => reconnects.length === 1);
    assert.equal(reconnects[0], channel, "the same channel, a new session");
});

test("connect(opener) rejects with the opener's error", async () => {
    const error = await OrvParlon.connect(() => Promise.reject(new Error("No Parlon host answered on NATS as x")))
        .then(() => null, (e) => e);
    assert.equal(error.message, "No Parlon host answered on NATS as x");
    const thrown = await OrvParlon.connect(() => { throw new Error("no connection"); }).then(() => null, (e) => e);
    assert.equal(thrown.message, "no connection");
});
