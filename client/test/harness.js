"use strict";
// Shared fixtures of the client tests: a transport that records what the
// channel sends and injects what the host would send, a console recorder and
// the description of a small published object.

const path = require("node:path");
const { OrvParlon } = require("../orvparlon.js");

// The test host built by the CMake build, or the one ORV_TESTHOST names.
const testhostPath = process.env.ORV_TESTHOST
    || path.join(__dirname, "..", "..", "build", "examples", "testhost", "orvparlon-testhost");

const texts = OrvParlon.consoleTexts;

// Records every sent text (parsed for assertions) and delivers host messages,
// as JSON text by default or as an already parsed object.
class MockTransport {
    constructor() {
        this.sentTexts = [];
        this.onmessage = null;
    }
    send(text) {
        this.sentTexts.push(text);
    }
    get sent() {
        return this.sentTexts.map((text) => JSON.parse(text));
    }
    last() {
        return JSON.parse(this.sentTexts[this.sentTexts.length - 1]);
    }
    clear() {
        this.sentTexts = [];
    }
    deliver(message, { asText = true } = {}) {
        this.onmessage({ data: asText ? JSON.stringify(message) : message });
    }
    respond(id, data) {
        const message = { type: 10, id };
        if (arguments.length > 1)
            message.data = data;
        this.deliver(message);
    }
}

// Replaces console.error and console.warn for the test; each call's arguments are kept.
function recordConsole(t) {
    const record = { errors: [], warnings: [] };
    t.mock.method(console, "error", (...args) => record.errors.push(args));
    t.mock.method(console, "warn", (...args) => record.warnings.push(args));
    return record;
}

// OrvObject's own members first (destroyed at 0 and 1, objectName notified
// by 2, deleteLater at 3), then a counter's: count notified by countChanged (4),
// slots 5..10, a plain signal ticked (11) and a property notified by a signal
// of another name.
function counterDescription(overrides = {}) {
    return {
        signals: [
            ["destroyed", 0], ["destroyed(OrvObject*)", 0], ["destroyed()", 1],
            ["ticked", 11], ["ticked(int)", 11],
        ],
        methods: [
            ["deleteLater", 3], ["deleteLater()", 3],
            ["increment", 5], ["increment()", 5],
            ["add", 7], ["add(int,int)", 7],
            ["resize", 8], ["resize(int)", 8], ["resize(double)", 9],
            ["echo", 10], ["echo(OrvVariant)", 10],
        ],
        properties: [
            [0, "objectName", [1, 2], "counter"],
            [1, "count", [1, 4], 0],
            [2, "text", ["textEdited", 12], "hello"],
            [3, "limit", [], 10],
        ],
        enums: { Mode: { Slow: 0, Fast: 1 } },
        ...overrides,
    };
}

// A channel whose init handshake has completed with the given descriptions.
function connectedChannel(descriptions = { counter: counterDescription() }, converters) {
    const transport = new MockTransport();
    const channel = new OrvParlon(transport, undefined, converters);
    transport.respond(0, descriptions);
    transport.clear();
    return { transport, channel };
}

function reference(id, data) {
    const ref = { "__OrvObject*__": true, id };
    if (data !== undefined)
        ref.data = data;
    return ref;
}

module.exports = { OrvParlon, testhostPath, texts, MockTransport, recordConsole, counterDescription, connectedChannel, reference };
