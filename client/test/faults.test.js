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
