"use strict";
// The declarations under tsc --strict: a DOM WebSocket, a ws socket and a
// plain object fit as transports; a typed channel refuses misspelt members,
// wrong arguments and wrong property types (each marked @ts-expect-error, so
// tsc fails when one of them compiles); the classic-script globals.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");

const tscPath = path.join(__dirname, "..", "..", "node_modules", "typescript", "bin", "tsc");

test("tsc --strict accepts the checks in client/test/types", { skip: !fs.existsSync(tscPath) && "no TypeScript" }, () => {
    const result = spawnSync(process.execPath, [tscPath, "-p", path.join(__dirname, "types", "tsconfig.json")],
                             { encoding: "utf8", timeout: 120000 });
    assert.equal(result.status, 0, "tsc reported:\n" + result.stdout + result.stderr);
});
