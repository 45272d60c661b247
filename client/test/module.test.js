"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const sourcePath = path.join(__dirname, "..", "orvparlon.js");
const source = fs.readFileSync(sourcePath, "utf8");

test("the script starts with the use strict directive", () => {
    assert.ok(source.startsWith("\"use strict\";"));
});

test("as a CommonJS module it exports only the channel constructor", () => {
    const exported = require(sourcePath);
    assert.deepEqual(Object.keys(exported), ["OrvParlon"]);
    assert.equal(typeof exported.OrvParlon, "function");
});

test("as a classic script it defines exactly the three top-level names", () => {
    const sandbox = { console };
    vm.createContext(sandbox);
    const before = new Set(Object.getOwnPropertyNames(vm.runInContext("globalThis", sandbox)));
    vm.runInContext(source, sandbox, { filename: "orvparlon.js" });
    const added = Object.getOwnPropertyNames(vm.runInContext("globalThis", sandbox)).filter((n) => !before.has(n));
    assert.deepEqual(added.sort(), ["OrvObject", "OrvParlon", "OrvParlonMessageTypes"]);
    assert.equal(JSON.stringify(vm.runInContext("OrvParlonMessageTypes", sandbox)), JSON.stringify({
        signal: 1, propertyUpdate: 2, init: 3, idle: 4, debug: 5, invokeMethod: 6,
        connectToSignal: 7, disconnectFromSignal: 8, setProperty: 9, response: 10,
    }));
    // Works there as well: the init request goes out at once.
    const sent = [];
    vm.runInContext("new OrvParlon(transport)", Object.assign(sandbox, { transport: { send: (text) => sent.push(text) } }));
    assert.deepEqual(sent, [JSON.stringify({ type: 3, id: 0 })]);
});
