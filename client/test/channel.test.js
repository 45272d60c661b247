"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { OrvParlon, texts, MockTransport, recordConsole, counterDescription, connectedChannel, reference } = require("./harness.js");

test("a transport without send is refused: error, nothing sent, no init callback", async (t) => {
    const cases = [
        { label: "empty object", transport: {}, types: "object, undefined" },
        { label: "send not a function", transport: { send: 5 }, types: "object, number" },
        { label: "undefined", transport: undefined, types: "undefined, undefined" },
        { label: "null", transport: null, types: "object, undefined" },
        { label: "a string", transport: "ws", types: "string, undefined" },
        { label: "a function", transport: function () {}, types: "function, undefined" },
    ];
    for (const c of cases) {
        await t.test(c.label, (t) => {
            const record = recordConsole(t);
            let called = false;
            const channel = new OrvParlon(c.transport, () => { called = true; });
            const [transportType, sendType] = c.types.split(", ");
            assert.deepEqual(record.errors, [[texts.badTransport + texts.badTransportGiven + transportType
                                              + texts.badTransportSend + sendType]]);
            assert.equal(channel.objects, undefined);
            assert.equal(channel.exec, undefined);
            assert.equal(called, false);
            if (c.transport && typeof c.transport === "object")
                assert.equal(c.transport.onmessage, undefined);
        });
    }
});

test("init handshake: id 0 at once, proxies built, references resolved, callback, then idle", (t) => {
    const record = recordConsole(t);
    const transport = new MockTransport();
    const events = [];
    const channel = new OrvParlon(transport, (given) => {
        events.push("init callback");
        assert.equal(given, channel);
        assert.deepEqual(Object.keys(given.objects), ["first", "second"]);
        // Nothing beyond the init request yet: idle follows the callback.
        assert.equal(transport.sentTexts.length, 1);
        // A request from the callback takes the next id.
        given.objects.first.increment(() => {});
    });
    assert.deepEqual(transport.sent, [{ type: 3, id: 0 }]);
    assert.equal(typeof transport.onmessage, "function");
    assert.deepEqual(channel.objects, {});

    // first's property refers to second, which the response lists after it.
    transport.respond(0, {
        first: counterDescription({ properties: [[5, "peer", [], reference("second")]] }),
        second: counterDescription(),
    });
    assert.deepEqual(events, ["init callback"]);
    assert.equal(channel.objects.first.peer, channel.objects.second);
    assert.equal(channel.objects.second.count, 0);
    assert.deepEqual(transport.sent.slice(1), [
        { type: 6, object: "first", method: "increment", args: [], id: 1 },
        { type: 4 },
    ]);
    assert.deepEqual(channel.execCallbacks, { 1: channel.execCallbacks[1] });
    assert.deepEqual(record.errors, []);
    assert.deepEqual(record.warnings, []);
});

test("init without a callback still sends idle", () => {
    const transport = new MockTransport();
    const channel = new OrvParlon(transport);
    transport.respond(0, { counter: counterDescription() });
    assert.deepEqual(transport.last(), { type: 4 });
    assert.ok(channel.objects.counter);
});

test("messages arrive as JSON text or as parsed objects alike", async (t) => {
    for (const asText of [true, false]) {
        await t.test(asText ? "text" : "parsed object", () => {
            const transport = new MockTransport();
            let initialised = false;
            const channel = new OrvParlon(transport, () => { initialised = true; });
            transport.deliver({ type: 10, id: 0, data: { counter: counterDescription() } }, { asText });
            assert.ok(initialised);
            const seen = [];
            channel.objects.counter.ticked.connect((n) => seen.push(n));
            transport.deliver({ type: 1, object: "counter", signal: 11, args: [7] }, { asText });
            assert.deepEqual(seen, [7]);
        });
    }
});

test("responses are matched by id, in any order, and each callback runs once", (t) => {
    const { transport, channel } = connectedChannel();
    const results = [];
    const counter = channel.objects.counter;
    counter.add(1, 2, (r) => results.push(["a", r]));
    counter.add(3, 4, (r) => results.push(["b", r]));
    counter.add(5, 6, (r) => results.push(["c", r]));
    assert.deepEqual(transport.sent.map((m) => m.id), [1, 2, 3]);

    transport.respond(3, 11);
    transport.respond(1, 3);
    transport.respond(2, 7);
    transport.respond(1, 99); // a duplicate: nobody waits any more
    assert.deepEqual(results, [["c", 11], ["a", 3], ["b", 7]]);
    assert.deepEqual(channel.execCallbacks, {});
});

test("a response whose id has no waiting callback is ignored without a throw", async (t) => {
    const cases = [
        { label: "never issued", id: 42 },
        { label: "already answered", id: 0 },
        { label: "string of a prototype member", id: "toString" },
        { label: "object id", id: { a: 1 } },
        { label: "null id", id: null },
    ];
    for (const c of cases) {
        await t.test(c.label, (t) => {
            const record = recordConsole(t);
            const { transport, channel } = connectedChannel();
            let answered = 0;
            channel.objects.counter.add(1, 2, () => ++answered);
            assert.doesNotThrow(() => transport.respond(c.id, "stray"));
            assert.equal(answered, 0);
            assert.deepEqual(Object.keys(channel.execCallbacks), ["1"]);
            transport.respond(1, 3);
            assert.equal(answered, 1);
            assert.deepEqual(record.errors, []);
            assert.deepEqual(record.warnings, []);
        });
    }
});

test("invalid incoming messages are reported and ignored", async (t) => {
    const cases = [
        { label: "init type at the client", data: JSON.stringify({ type: 3, id: 0 }) },
        { label: "a request type", data: JSON.stringify({ type: 6, object: "counter" }) },
        { label: "type as a string", data: JSON.stringify({ type: "1", object: "counter", signal: 11 }) },
        { label: "no type", data: JSON.stringify({ id: 1, data: 2 }) },
        { label: "type out of range", data: { type: 11 } },
        { label: "not JSON", data: "{type: 1" },
        { label: "JSON null", data: "null" },
        { label: "a number", data: 10 },
        { label: "no data at all", data: undefined },
    ];
    for (const c of cases) {
        await t.test(c.label, (t) => {
            const { transport } = connectedChannel();
            const record = recordConsole(t);
            assert.doesNotThrow(() => transport.onmessage({ data: c.data }));
            assert.deepEqual(record.errors, [[texts.invalidMessage, c.data]]);
            assert.deepEqual(transport.sent, []);
        });
    }
});

test("a response without id is reported with its JSON text", (t) => {
    const { transport, channel } = connectedChannel();
    const record = recordConsole(t);
    let answered = false;
    channel.objects.counter.add(1, 2, () => { answered = true; });
    transport.deliver({ type: 10, data: 3 });
    assert.deepEqual(record.errors, [[texts.invalidResponse, JSON.stringify({ type: 10, data: 3 })]]);
    assert.equal(answered, false);
});

test("a signal for an unknown object warns with object and index", (t) => {
    const { transport } = connectedChannel();
    const record = recordConsole(t);
    transport.deliver({ type: 1, object: "nobody", signal: 5, args: [] });
    assert.deepEqual(record.warnings, [[texts.unhandledSignal + "nobody::5"]]);
    assert.deepEqual(transport.sent, []);
});

test("property updates: unknown entries warn, known ones apply, one idle per message", async (t) => {
    const cases = [
        { label: "only unknown objects", entries: [{ object: "a", signals: {}, properties: {} }, { object: "b" }],
          warned: ["a", "b"], count: 0 },
        { label: "unknown then known", entries: [{ object: "a" }, { object: "counter", signals: {}, properties: { 1: 9 } }],
          warned: ["a"], count: 9 },
        { label: "no entries", entries: [], warned: [], count: 0 },
        { label: "data not an array", entries: "junk", warned: [], count: 0 },
        { label: "an entry that is not an object", entries: [null], warned: ["undefined"], count: 0 },
    ];
    for (const c of cases) {
        await t.test(c.label, (t) => {
            const { transport, channel } = connectedChannel();
            const record = recordConsole(t);
            transport.deliver({ type: 2, data: c.entries });
            assert.deepEqual(record.warnings, c.warned.map((id) => [texts.unhandledPropertyUpdate + id]));
            assert.deepEqual(transport.sent, [{ type: 4 }]);
            assert.equal(channel.objects.counter.count, c.count);
        });
    }
});

test("exec: without callback no id; with callback consecutive ids; an existing id is refused", (t) => {
    const { transport, channel } = connectedChannel();
    const record = recordConsole(t);
    channel.exec({ type: 7, object: "counter", signal: 11 });
    channel.exec({ type: 6, object: "counter", method: "add", args: [] }, () => {});
    channel.exec({ type: 6, object: "counter", method: "add", args: [], id: 77 }, () => {});
    channel.exec({ type: 6, object: "counter", method: "add", args: [] }, () => {});
    assert.deepEqual(transport.sent.map((m) => m.id), [undefined, 1, 2]);
    assert.deepEqual(record.errors, [[texts.execWithId
        + JSON.stringify({ type: 6, object: "counter", method: "add", args: [], id: 77 })]]);
    assert.equal(channel.execId, 3);
});

test("send passes strings through and serialises everything else", () => {
    const { transport, channel } = connectedChannel();
    channel.send("raw text");
    channel.send({ type: 9, object: "counter", property: 1, value: channel.objects.counter });
    assert.deepEqual(transport.sentTexts, [
        "raw text",
        JSON.stringify({ type: 9, object: "counter", property: 1, value: { id: "counter", "__OrvObject*__": true } }),
    ]);
});

test("debug sends type 5 with the text and no id", () => {
    const { transport, channel } = connectedChannel();
    channel.debug("hello host");
    assert.deepEqual(transport.sent, [{ type: 5, data: "hello host" }]);
});

test("converters are accepted as a name, an array or a function", async (t) => {
    const custom = () => undefined;
    const cases = [
        { label: "the name Date", converters: "Date", expected: ["Date"], errors: [] },
        { label: "an array of Date and a function", converters: ["Date", custom], expected: ["Date", custom], errors: [] },
        { label: "a function", converters: custom, expected: [custom], errors: [] },
        { label: "an unknown name among others", converters: ["Nope", custom, "Date"], expected: [custom, "Date"],
          errors: [[texts.converterNotFoundBegin + "Nope" + texts.converterNotFoundEnd]] },
        { label: "a prototype member name", converters: "toString", expected: [],
          errors: [[texts.converterNotFoundBegin + "toString" + texts.converterNotFoundEnd]] },
        { label: "a number", converters: 42, expected: [], errors: [[texts.invalidConverter + "number"]] },
        { label: "null", converters: null, expected: [], errors: [[texts.invalidConverter + "object"]] },
        { label: "the same twice", converters: [custom, custom], expected: [custom, custom], errors: [] },
        { label: "none", converters: undefined, expected: [], errors: [] },
    ];
    for (const c of cases) {
        await t.test(c.label, (t) => {
            const record = recordConsole(t);
            const channel = new OrvParlon(new MockTransport(), undefined, c.converters);
            assert.deepEqual(record.errors, c.errors);
            assert.equal(channel.usedConverters.length, c.expected.length);
            c.expected.forEach((want, i) => {
                if (want === "Date")
                    assert.ok(channel.usedConverters[i]("2024-02-29T12:00:00Z") instanceof Date);
                else
                    assert.equal(channel.usedConverters[i], want);
            });
        });
    }
});

test("the Date converter takes ISO date-times only", async (t) => {
    const cases = [
        { value: "2024-02-29T12:00:00Z", time: Date.UTC(2024, 1, 29, 12) },
        { value: "2024-02-29T12:00:00.250+01:00", time: Date.UTC(2024, 1, 29, 11, 0, 0, 250) },
        { value: "2024-02-29T12:00:00", time: new Date(2024, 1, 29, 12).getTime() },
        { value: "2024-02-29" },
        { value: "2024-13-45T99:99:99" },
        { value: "2024-02-29T12:00:00Zjunk" },
        { value: " 2024-02-29T12:00:00Z" },
        { value: 1709208000000 },
        { value: null },
    ];
    const { channel } = connectedChannel({}, "Date");
    const convert = channel.usedConverters[0];
    for (const c of cases) {
        await t.test(String(c.value), () => {
            const result = convert(c.value);
            if (c.time === undefined) {
                assert.equal(result, undefined);
            } else {
                assert.ok(result instanceof Date);
                assert.equal(result.getTime(), c.time);
            }
        });
    }
});
