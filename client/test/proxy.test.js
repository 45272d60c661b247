"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { texts, recordConsole, counterDescription, connectedChannel, reference } = require("./harness.js");

// A wrapped object's description: OrvObject's members and one property.
function itemDescription(value = 1) {
    return {
        signals: [["destroyed", 0], ["destroyed(OrvObject*)", 0], ["destroyed()", 1]],
        methods: [["deleteLater", 3]],
        properties: [[0, "objectName", [1, 2], "item"], [1, "value", [], value]],
    };
}

test("method members send the name, or the index for a signature", async (t) => {
    const cases = [
        { member: "resize", method: "resize" },
        { member: "resize(int)", method: 8 },
        { member: "resize(double)", method: 9 },
        { member: "add", method: "add" },
        { member: "add(int,int)", method: 7 },
        { member: "deleteLater()", method: 3 },
    ];
    for (const c of cases) {
        await t.test(c.member, () => {
            const { transport, channel } = connectedChannel();
            channel.objects.counter[c.member](4, () => {});
            assert.deepEqual(transport.sent, [{ type: 6, object: "counter", method: c.method, args: [4], id: 1 }]);
        });
    }
});

test("functions among the arguments are the result callback, the rest the arguments", async (t) => {
    const first = [];
    const cases = [
        { label: "callback last", args: (cb) => [1, 2, cb] },
        { label: "callback first", args: (cb) => [cb, 1, 2] },
        { label: "callback between", args: (cb) => [1, cb, 2] },
        { label: "a later function replaces an earlier one", args: (cb) => [(r) => first.push(r), 1, 2, cb] },
    ];
    for (const c of cases) {
        await t.test(c.label, () => {
            const { transport, channel } = connectedChannel();
            const results = [];
            const returned = channel.objects.counter.add(...c.args((r) => results.push(r)));
            assert.equal(returned, undefined);
            assert.deepEqual(transport.last().args, [1, 2]);
            transport.respond(1, 3);
            assert.deepEqual(results, [3]);
            assert.deepEqual(first, []);
        });
    }
});

test("without a callback a call returns a promise", async (t) => {
    const cases = [
        { label: "resolves with the result", respond: [3], resolves: 3 },
        { label: "null data is a result", respond: [null], resolves: null },
        { label: "a reference resolves to a proxy", respond: [reference("{w}", itemDescription())], resolvesProxy: "{w}" },
        { label: "no data rejects without reason", respond: [], rejects: true },
    ];
    for (const c of cases) {
        await t.test(c.label, async () => {
            const { transport, channel } = connectedChannel();
            const promise = channel.objects.counter.echo("x");
            assert.ok(promise instanceof Promise);
            transport.respond(1, ...c.respond);
            if (c.rejects) {
                let reason = "not rejected";
                await promise.then(() => {}, (...args) => { reason = args; });
                assert.deepEqual(reason, [undefined]);
            } else if (c.resolvesProxy) {
                const proxy = await promise;
                assert.equal(proxy, channel.objects[c.resolvesProxy]);
                assert.equal(proxy.value, 1);
            } else {
                assert.equal(await promise, c.resolves);
            }
        });
    }
});

test("with a callback, a response without data calls nothing", () => {
    const { transport, channel } = connectedChannel();
    let called = false;
    channel.objects.counter.echo(() => { called = true; });
    transport.respond(1);
    assert.equal(called, false);
});

test("method results pass through the converters", () => {
    const { transport, channel } = connectedChannel(undefined, "Date");
    let result;
    channel.objects.counter.echo("x", (r) => { result = r; });
    transport.respond(1, "2024-02-29T12:00:00Z");
    assert.ok(result instanceof Date);
});

test("properties read the cache and write through setProperty", (t) => {
    const { transport, channel } = connectedChannel();
    const record = recordConsole(t);
    const counter = channel.objects.counter;
    assert.equal(counter.count, 0);
    assert.equal(counter.text, "hello");

    counter.count = 5;
    assert.equal(counter.count, 5);
    const written = { nested: "2024-02-29T12:00:00Z" };
    counter.text = written; // stored unchanged
    assert.equal(counter.text, written);
    counter.limit = counter; // a proxy travels as a reference
    assert.deepEqual(transport.sent, [
        { type: 9, object: "counter", property: 1, value: 5 },
        { type: 9, object: "counter", property: 2, value: written },
        { type: 9, object: "counter", property: 3, value: { id: "counter", "__OrvObject*__": true } },
    ]);

    const descriptor = Object.getOwnPropertyDescriptor(counter, "count");
    assert.equal(descriptor.enumerable, false);
    assert.equal(descriptor.configurable, true);
    assert.deepEqual(record.warnings, []);
});

test("undefined property values warn", (t) => {
    const { transport, channel } = connectedChannel({
        counter: counterDescription({ properties: [[1, "count", [1, 4], 0], [6, "missing", []]] }),
    });
    const record = recordConsole(t);
    const counter = channel.objects.counter;
    counter.count = undefined;
    assert.equal(counter.count, 0);
    assert.deepEqual(transport.sent, []);
    assert.equal(counter.missing, undefined);
    assert.deepEqual(record.warnings, [
        [texts.undefinedSetterBegin + "count" + texts.undefinedSetterEnd],
        [texts.undefinedPropertyBegin + "\"missing\"" + texts.undefinedPropertyEnd + "counter"],
    ]);
});

test("signal members: one request per transition between no callback and some", (t) => {
    const { transport, channel } = connectedChannel();
    const ticked = channel.objects.counter.ticked;
    const signature = channel.objects.counter["ticked(int)"];
    const a = () => {};
    const b = () => {};
    const connect = { type: 7, object: "counter", signal: 11 };
    const disconnect = { type: 8, object: "counter", signal: 11 };
    const steps = [
        { label: "connect a", act: () => ticked.connect(a), sends: [connect] },
        { label: "connect b through the signature", act: () => signature.connect(b), sends: [] },
        { label: "disconnect a", act: () => ticked.disconnect(a), sends: [] },
        { label: "disconnect b", act: () => ticked.disconnect(b), sends: [disconnect] },
        { label: "disconnect b again", act: () => signature.disconnect(b), sends: [disconnect] },
        { label: "connect a twice", act: () => { ticked.connect(a); ticked.connect(a); }, sends: [connect] },
        { label: "disconnect a removes both", act: () => ticked.disconnect(a), sends: [disconnect] },
    ];
    for (const step of steps) {
        transport.clear();
        step.act();
        assert.deepEqual(transport.sent, step.sends, step.label);
    }
    assert.deepEqual(channel.objects.counter.__objectSignals__[11], []);
});

test("notify and destroyed signals never ask the host", async (t) => {
    for (const member of ["countChanged", "objectNameChanged", "textEdited", "destroyed", "destroyed()", "destroyed(OrvObject*)"]) {
        await t.test(member, () => {
            const { transport, channel } = connectedChannel();
            const callback = () => {};
            channel.objects.counter[member].connect(callback);
            channel.objects.counter[member].disconnect(callback);
            channel.objects.counter[member].disconnect(callback);
            assert.deepEqual(transport.sent, []);
        });
    }
});

test("connect and disconnect refuse what is not a function", async (t) => {
    for (const bad of [undefined, 3, "f", {}]) {
        await t.test(String(bad), (t) => {
            const { transport, channel } = connectedChannel();
            const record = recordConsole(t);
            channel.objects.counter.ticked.connect(bad);
            channel.objects.counter.ticked.disconnect(bad);
            assert.deepEqual(record.errors, [[texts.badConnect + "ticked"], [texts.badDisconnect + "ticked"]]);
            assert.deepEqual(transport.sent, []);
        });
    }
});

test("signal messages reach the callbacks with unwrapped arguments", async (t) => {
    const cases = [
        { label: "plain arguments", args: [7, "x"], expect: (got) => assert.deepEqual(got, [7, "x"]) },
        { label: "no args member", args: undefined, expect: (got) => assert.deepEqual(got, []) },
        { label: "args not an array", args: 5, expect: (got) => assert.deepEqual(got, []) },
        { label: "a reference becomes a proxy", args: [reference("{w}", itemDescription(4))],
          expect: (got, channel) => { assert.equal(got[0], channel.objects["{w}"]); assert.equal(got[0].value, 4); } },
        { label: "converters apply", args: ["2024-02-29T12:00:00Z"], expect: (got) => assert.ok(got[0] instanceof Date) },
    ];
    for (const c of cases) {
        await t.test(c.label, () => {
            const { transport, channel } = connectedChannel(undefined, "Date");
            const calls = [];
            const callback = function (...args) { calls.push({ self: this, args }); };
            channel.objects.counter.ticked.connect(callback);
            const message = { type: 1, object: "counter", signal: 11 };
            if (c.args !== undefined)
                message.args = c.args;
            transport.deliver(message);
            assert.equal(calls.length, 1);
            assert.equal(calls[0].self, callback);
            c.expect(calls[0].args, channel);
        });
    }
});

test("callbacks run in connection order; changes during an emission apply from the next one", () => {
    const { transport, channel } = connectedChannel();
    const ticked = channel.objects.counter.ticked;
    const order = [];
    const late = () => order.push("late");
    const second = () => order.push("second");
    const first = () => {
        order.push("first");
        ticked.connect(late);
        ticked.disconnect(second);
    };
    ticked.connect(first);
    ticked.connect(second);
    ticked.connect(second);
    transport.deliver({ type: 1, object: "counter", signal: 11, args: [] });
    assert.deepEqual(order, ["first", "second", "second"]);
    order.length = 0;
    ticked.disconnect(first);
    transport.deliver({ type: 1, object: "counter", signal: 11, args: [] });
    assert.deepEqual(order, ["late"]);
});

test("property updates set the cache before notify callbacks, then idle follows", (t) => {
    const { transport, channel } = connectedChannel(undefined, "Date");
    const counter = channel.objects.counter;
    const seen = [];
    counter.countChanged.connect((...args) => {
        seen.push({ args, count: counter.count, idleSent: transport.sentTexts.length });
    });
    const passedThrough = reference("{w}", itemDescription());
    transport.deliver({ type: 2, data: [{
        object: "counter",
        signals: { 4: [5, "2024-02-29T12:00:00Z", passedThrough] },
        properties: { 1: 5, 2: "2024-02-29T12:00:00Z" },
    }] });
    // Signal arguments as received: no converters, no proxies.
    assert.deepEqual(seen, [{ args: [5, "2024-02-29T12:00:00Z", passedThrough], count: 5, idleSent: 0 }]);
    assert.equal(channel.objects["{w}"], undefined);
    // Property values are unwrapped.
    assert.ok(counter.text instanceof Date);
    assert.deepEqual(transport.sent, [{ type: 4 }]);

    transport.deliver({ type: 2, data: [{ object: "counter", signals: {}, properties: { 1: 6 } }] });
    assert.equal(counter.count, 6);
    assert.deepEqual(transport.sent, [{ type: 4 }, { type: 4 }]);
});

test("notify signals: designation 1 gives name + Changed, a string names it, none gives no member", () => {
    const { channel } = connectedChannel();
    const counter = channel.objects.counter;
    assert.equal(typeof counter.countChanged.connect, "function");
    assert.equal(typeof counter.objectNameChanged.connect, "function");
    assert.equal(typeof counter.textEdited.connect, "function");
    assert.equal(counter.textChanged, undefined);
    assert.equal(counter.limitChanged, undefined);

    let texts = [];
    counter.textEdited.connect(() => texts.push(counter.text));
    channel.transport.deliver({ type: 2, data: [{ object: "counter", signals: { 12: [] }, properties: { 2: "bye" } }] });
    assert.deepEqual(texts, ["bye"]);
});

test("enums are copied onto the proxy", () => {
    const { channel } = connectedChannel();
    assert.deepEqual(channel.objects.counter.Mode, { Slow: 0, Fast: 1 });
    const plain = connectedChannel({ plain: counterDescription({ enums: undefined }) }).channel.objects.plain;
    assert.equal(plain.Mode, undefined);
});

test("values are unwrapped at every level of nesting", async (t) => {
    const cases = [
        { label: "an array of references",
          data: [reference("{a}", itemDescription(1)), reference("{a}")],
          check: (r, ch) => { assert.equal(r[0], ch.objects["{a}"]); assert.equal(r[1], r[0]); } },
        { label: "an object holding a reference",
          data: { list: [reference("counter")], n: 1 },
          check: (r, ch) => { assert.equal(r.list[0], ch.objects.counter); assert.equal(r.n, 1); } },
        { label: "marker false is a plain object",
          data: { "__OrvObject*__": false, id: "counter" },
          check: (r) => assert.deepEqual(r, { "__OrvObject*__": false, id: "counter" }) },
        { label: "marker without id is a plain object",
          data: { "__OrvObject*__": true },
          check: (r) => assert.deepEqual(r, { "__OrvObject*__": true }) },
        { label: "a reference inside a described object's property",
          data: reference("{outer}", { ...itemDescription(reference("{inner}", itemDescription(2))) }),
          check: (r, ch) => { assert.equal(r.value, ch.objects["{inner}"]); assert.equal(r.value.value, 2); } },
    ];
    for (const c of cases) {
        await t.test(c.label, (t) => {
            const { transport, channel } = connectedChannel();
            const record = recordConsole(t);
            let result;
            channel.objects.counter.echo((r) => { result = r; });
            transport.respond(1, c.data);
            c.check(result, channel);
            assert.deepEqual(record.errors, []);
        });
    }
});

test("converters see containers first and may replace them whole", () => {
    const seen = [];
    const arrays = (value) => { seen.push(value); return Array.isArray(value) ? "an array" : undefined; };
    const { transport, channel } = connectedChannel(undefined, [arrays]);
    seen.length = 0; // the initial property values went through it too
    let result;
    channel.objects.counter.echo((r) => { result = r; });
    transport.respond(1, { list: [1, 2], n: 3 });
    assert.deepEqual(result, { list: "an array", n: 3 });
    assert.deepEqual(seen, [{ list: [1, 2], n: 3 }, [1, 2], 3]);
});

test("a reference to an unknown object without data is reported and gives undefined", async (t) => {
    for (const data of [undefined, null, 0, ""]) {
        await t.test(String(data), (t) => {
            const { transport, channel } = connectedChannel();
            const record = recordConsole(t);
            let result = "unset";
            channel.objects.counter.echo((r) => { result = r; });
            const ref = reference("{gone}");
            if (data !== undefined)
                ref.data = data;
            transport.respond(1, [ref]);
            assert.deepEqual(result, [undefined]);
            assert.deepEqual(record.errors, [[texts.unknownObjectBegin + "{gone}" + texts.unknownObjectEnd]]);
        });
    }
});

test("a wrapped object's destroyed signal removes and empties its proxy", async (t) => {
    for (const signal of [0, 1]) {
        await t.test(`signal index ${signal}`, (t) => {
            const { transport, channel } = connectedChannel();
            let proxy;
            channel.objects.counter.echo((r) => { proxy = r; });
            transport.respond(1, reference("{w}", itemDescription(3)));
            assert.equal(channel.objects["{w}"], proxy);
            assert.equal(JSON.stringify(proxy), JSON.stringify({ id: "{w}", "__OrvObject*__": true }));
            let pageSaw = 0;
            proxy.destroyed.connect(() => ++pageSaw);
            transport.clear();

            // destroyed and destroyed(OrvObject*) share index 0; destroyed() is 1.
            transport.deliver({ type: 1, object: "{w}", signal, args: signal === 0 ? [reference("{w}")] : undefined });
            if (signal === 1) {
                assert.equal(channel.objects["{w}"], proxy, "only the plain-name signal cleans up");
                return;
            }
            assert.equal(pageSaw, 1);
            assert.equal(channel.objects["{w}"], undefined);
            assert.deepEqual(Object.keys(proxy), []);
            assert.equal(JSON.stringify(proxy), "{}");
            assert.deepEqual(transport.sent, []);

            const record = recordConsole(t);
            // The old proxy's accessors remain: reading gives undefined, writing sends nothing.
            assert.equal(proxy.value, undefined);
            proxy.value = 9;
            assert.deepEqual(transport.sent, []);
            assert.equal(record.warnings.length, 1);

            channel.objects.counter.echo((r) => { proxy.later = r; });
            transport.respond(2, reference("{w}"));
            assert.deepEqual(record.errors, [[texts.unknownObjectBegin + "{w}" + texts.unknownObjectEnd]]);

            let rebuilt;
            channel.objects.counter.echo((r) => { rebuilt = r; });
            transport.respond(3, reference("{w}", itemDescription(8)));
            assert.notEqual(rebuilt, proxy);
            assert.equal(channel.objects["{w}"], rebuilt);
            assert.equal(rebuilt.value, 8);
        });
    }
});

test("a stale proxy's destroyed signal leaves the proxy now under its id alone", () => {
    const { transport, channel } = connectedChannel();
    let old;
    channel.objects.counter.echo((r) => { old = r; });
    transport.respond(1, reference("{w}", itemDescription(1)));
    // A new description under the same id replaces the proxy in objects.
    const OrvObject = Object.getPrototypeOf(old).constructor;
    const replacement = new OrvObject("{w}", itemDescription(2), channel);
    old.signalEmitted(0, []);
    assert.equal(channel.objects["{w}"], replacement);
    assert.equal(old.__id__, "{w}", "not emptied either");
});

test("a registered object's destroyed signal keeps its proxy", () => {
    const { transport, channel } = connectedChannel();
    let saw = 0;
    channel.objects.counter.destroyed.connect(() => ++saw);
    transport.deliver({ type: 1, object: "counter", signal: 0, args: [reference("counter")] });
    assert.equal(saw, 1);
    assert.ok(channel.objects.counter.__id__);
});

test("a later description step replaces a member of the same name", () => {
    const { channel } = connectedChannel({
        x: { methods: [["thing", 5]], properties: [], signals: [["thing", 6]], enums: { thing: { A: 1 } } },
    });
    assert.deepEqual(channel.objects.x.thing, { A: 1 });
});
