"use strict";
// Faults a page meets with hostile values, destroyed objects and throwing callbacks.
const test = require("node:test");
const assert = require("node:assert/strict");
const { MockTransport, OrvParlon, texts, recordConsole, counterDescription, connectedChannel, reference } = require("./harness.js");

function itemDescription() {
    return {
        signals: [["destroyed", 0], ["destroyed(OrvObject*)", 0], ["destroyed()", 1]],
        methods: [["deleteLater", 3], ["poke", 4]],
        properties: [[0, "objectName", [1, 2], "item"]],
    };
}

test("a member named __proto__ stays an own member and never becomes a prototype", async (t) => {
    const hostile = JSON.parse('{"__proto__":{"isAdmin":true},"nested":[{"__proto__":{"isAdmin":true}}]}');
    const cases = [
        { label: "method result", deliver: (transport, channel, seen) => {
            channel.objects.counter.echo(hostile, (r) => seen.push(r));
            transport.respond(1, hostile);
        } },
        { label: "signal argument", deliver: (transport, channel, seen) => {
            channel.objects.counter.ticked.connect((r) => seen.push(r));
            transport.deliver({ type: 1, object: "counter", signal: 11, args: [hostile] });
        } },
        { label: "property update", deliver: (transport, channel, seen) => {
            transport.deliver({ type: 2, data: [{ object: "counter", signals: {}, properties: { 3: hostile } }] });
            seen.push(channel.objects.counter.limit);
        } },
    ];
    for (const c of cases) {
        await t.test(c.label, () => {
            const { transport, channel } = connectedChannel();
            const seen = [];
            c.deliver(transport, channel, seen);
            assert.equal(seen.length, 1);
            const result = seen[0];
            assert.equal(Object.getPrototypeOf(result), Object.prototype);
            assert.equal(result.isAdmin, undefined);
            assert.ok(Object.prototype.hasOwnProperty.call(result, "__proto__"));
            assert.deepEqual(Object.keys(result), ["__proto__", "nested"]);
            assert.equal(Object.getOwnPropertyDescriptor(result, "__proto__").value.isAdmin, true);
            assert.equal(result.nested[0].isAdmin, undefined);
            assert.equal(JSON.stringify(result), JSON.stringify(hostile));
        });
    }
});

test("a call on a wrapped object destroyed before its answer still settles", async (t) => {
    for (const style of ["promise", "callback"]) {
        await t.test(style, async () => {
            const { transport, channel } = connectedChannel();
            let item;
            channel.objects.counter.echo((r) => { item = r; });
            transport.respond(1, reference("{w}", itemDescription()));
            let settled;
            const callback = (r) => { settled = r; };
            const promise = style === "promise" ? item.poke() : item.poke(callback);
            transport.deliver({ type: 1, object: "{w}", signal: 0, args: [reference("{w}")] });
            assert.deepEqual(Object.keys(item), []);
            // Before the fix this threw out of onmessage and the promise never settled.
            transport.respond(2, 7);
            if (style === "promise")
                settled = await promise;
            assert.equal(settled, 7);
        });
    }

    await t.test("a call through a kept method of the emptied proxy rejects at once", async () => {
        const { transport, channel } = connectedChannel();
        let item;
        channel.objects.counter.echo((r) => { item = r; });
        transport.respond(1, reference("{w}", itemDescription()));
        const poke = item.poke;
        transport.deliver({ type: 1, object: "{w}", signal: 0, args: [reference("{w}")] });
        transport.clear();
        const error = await poke().then(() => null, (e) => e);
        assert.equal(error.message, "Call of {w}.poke failed: the object was destroyed");
        assert.equal(error.reason, "destroyed");
        assert.deepEqual(transport.sent, [], "the host, which forgot the object, is not asked");
    });
});

test("a throwing page callback is reported and the rest of the message still applies", async (t) => {
    const boom = new Error("page bug");
    const thrower = () => { throw boom; };
    const cases = [
        { label: "notify callback during a property update", run: (transport, channel) => {
            const counter = channel.objects.counter;
            counter.countChanged.connect(thrower);
            transport.deliver({ type: 2, data: [
                { object: "counter", signals: { 4: [5] }, properties: { 1: 5 } },
                { object: "counter", signals: { 12: ["x"] }, properties: { 2: "x" } },
            ] });
            assert.equal(counter.count, 5);
            assert.equal(counter.text, "x", "the second entry was applied");
            return 1;
        } },
        { label: "second of two notify callbacks throws, the third runs", run: (transport, channel) => {
            const counter = channel.objects.counter;
            const ran = [];
            counter.countChanged.connect(() => ran.push(1));
            counter.countChanged.connect(thrower);
            counter.countChanged.connect(() => ran.push(3));
            transport.deliver({ type: 2, data: [{ object: "counter", signals: { 4: [5] }, properties: { 1: 5 } }] });
            assert.deepEqual(ran, [1, 3]);
            return 1;
        } },
        { label: "signal callback", run: (transport, channel) => {
            const ran = [];
            channel.objects.counter.ticked.connect(thrower);
            channel.objects.counter.ticked.connect((n) => ran.push(n));
            transport.deliver({ type: 1, object: "counter", signal: 11, args: [3] });
            assert.deepEqual(ran, [3]);
            return 0;
        } },
        { label: "converter: the next one and the plain value take over", converters: [(v) => { throw boom; }],
          run: (transport, channel) => {
            const results = [];
            channel.objects.counter.add(1, 2, (r) => results.push(r));
            transport.respond(1, 3);
            assert.deepEqual(results, [3]);
            return 0;
        } },
        { label: "method result callback", run: (transport, channel) => {
            channel.objects.counter.add(1, 2, thrower);
            transport.respond(1, 3);
            return 0;
        } },
    ];
    for (const c of cases) {
        await t.test(c.label, (t) => {
            const { transport, channel } = connectedChannel(undefined, c.converters);
            const record = recordConsole(t);
            const idles = c.run(transport, channel);
            assert.deepEqual(record.errors, [[texts.callbackFailed, boom]]);
            assert.equal(transport.sent.filter((m) => m.type === 4).length, idles);
        });
    }

    await t.test("init callback", (t) => {
        const record = recordConsole(t);
        const transport = new MockTransport();
        new OrvParlon(transport, thrower);
        transport.respond(0, { counter: counterDescription() });
        assert.deepEqual(record.errors, [[texts.callbackFailed, boom]]);
        assert.deepEqual(transport.sent.slice(1), [{ type: 4 }], "idle is still sent after init");
    });
});

// A description whose object publishes members named like the client's own
// machinery or like names the language calls.
function namedLikeMachinery(extra = {}) {
    const base = counterDescription();
    return {
        ...base,
        methods: [...base.methods, ...(extra.methods || [])],
        properties: [...base.properties, ...(extra.properties || [])],
        signals: [...base.signals, ...(extra.signals || [])],
    };
}

test("members named like the client's machinery are the host's and break nothing", async (t) => {
    for (const member of ["propertyUpdate", "signalEmitted", "unwrapProperties", "unwrapOrvObject"]) {
        await t.test(member, (t) => {
            const record = recordConsole(t);
            const transport = new MockTransport();
            const channel = new OrvParlon(transport);
            transport.respond(0, { counter: namedLikeMachinery({ methods: [[member, 20]] }) });
            assert.deepEqual(transport.sent.slice(1), [{ type: 4 }], "init called nothing on the host");
            const counter = channel.objects.counter;
            const seen = [];
            counter.countChanged.connect(() => seen.push(counter.count));
            transport.deliver({ type: 2, data: [{ object: "counter", signals: { 4: [7] }, properties: { 1: 7 } }] });
            transport.deliver({ type: 2, data: [{ object: "counter", signals: { 4: [8] }, properties: { 1: 8 } }] });
            assert.deepEqual(seen, [7, 8], "updates keep applying");
            counter.ticked.connect((n) => seen.push(n));
            transport.deliver({ type: 1, object: "counter", signal: 11, args: [3] });
            assert.deepEqual(seen, [7, 8, 3]);
            transport.clear();
            counter[member](1);
            assert.deepEqual(transport.sent, [{ type: 6, object: "counter", method: member, args: [1], id: 1 }]);
            assert.deepEqual(record.warnings, []);
        });
    }
});

test("a name that cannot be a plain member warns once and stays reachable", async (t) => {
    const cases = [
        { name: "toJSON", kind: "methods", entry: { methods: [["toJSON", 20]] } },
        { name: "then", kind: "methods", entry: { methods: [["then", 20]] } },
        { name: "constructor", kind: "methods", entry: { methods: [["constructor", 20]] } },
        { name: "__proto__", kind: "methods", entry: { methods: [["__proto__", 20]] } },
        { name: "then", kind: "properties", entry: { properties: [[9, "then", [], 5]] } },
        { name: "then", kind: "signals", entry: { signals: [["then", 21]] } },
        { name: "increment", kind: "methods", entry: { properties: [[9, "increment", [], 5]] },
          plain: (counter) => assert.equal(counter.increment, 5, "the property holds the name") },
    ];
    for (const c of cases) {
        await t.test(c.kind + " " + c.name, async (t) => {
            const record = recordConsole(t);
            const transport = new MockTransport();
            const channel = new OrvParlon(transport);
            const description = namedLikeMachinery(c.entry);
            transport.respond(0, { counter: description, other: namedLikeMachinery(c.entry) });
            const counter = channel.objects.counter;
            const reach = 'OrvParlon.members(proxy).' + c.kind + '["' + c.name + '"]';
            assert.deepEqual(record.warnings, [["Published member \"" + c.name + "\" of counter cannot be a plain"
                                                + " member of its proxy; reach it as " + reach]],
                             "one warning, also with two objects of the kind");
            assert.equal(Object.getPrototypeOf(counter), Object.getPrototypeOf(channel.objects.other));
            assert.equal(typeof Object.getPrototypeOf(counter).toJSON, "function", "still a proxy");
            if (c.plain)
                c.plain(counter);
            else
                assert.equal(Object.prototype.hasOwnProperty.call(counter, c.name), false);
            assert.equal(JSON.stringify({ a: counter }), '{"a":{"id":"counter","__OrvObject*__":true}}');
            assert.equal(await Promise.resolve(counter), counter, "the proxy is not a thenable");
            const member = OrvParlon.members(counter)[c.kind][c.name];
            transport.clear();
            if (c.kind === "methods") {
                member(2);
                assert.deepEqual(transport.sent, [{ type: 6, object: "counter", method: c.name, args: [2], id: 1 }]);
            } else if (c.kind === "properties") {
                assert.equal(member.get(), 5);
                member.set(6);
                assert.deepEqual(transport.sent, [{ type: 9, object: "counter", property: 9, value: 6 }]);
            } else {
                member.connect(() => {});
                assert.deepEqual(transport.sent, [{ type: 7, object: "counter", signal: 21 }]);
            }
            // A proxy passes as an argument.
            transport.clear();
            channel.objects.counter.echo(counter);
            assert.deepEqual(transport.sent[0].args, [{ id: "counter", "__OrvObject*__": true }]);
        });
    }
});

test("an error event of a transport does not mute the channel; its close ends it", async () => {
    class EventTransport extends EventTarget {
        constructor() { super(); this.sentTexts = []; this.onmessage = null; }
        send(text) { this.sentTexts.push(text); }
        deliver(message) { this.onmessage({ data: JSON.stringify(message) }); }
    }
    const transport = new EventTransport();
    const closes = [];
    const channel = new OrvParlon(transport, undefined, undefined, { onclose: (e) => closes.push(e.reason) });
    transport.deliver({ type: 10, id: 0, data: { counter: counterDescription() } });
    const sum = channel.objects.counter.add(1, 2);
    transport.dispatchEvent(new Event("error"));
    transport.deliver({ type: 10, id: 1, data: 3 });
    assert.equal(await sum, 3, "answered after the error");
    transport.deliver({ type: 2, data: [{ object: "counter", signals: {}, properties: { 1: 4 } }] });
    assert.equal(channel.objects.counter.count, 4);
    assert.deepEqual(closes, []);
    const close = new Event("close");
    close.code = 1006;
    transport.dispatchEvent(close);
    assert.deepEqual(closes, ["the connection closed with code 1006"]);
    assert.equal(transport.onmessage, null);
});
