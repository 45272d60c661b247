"use strict";
// The host programs name the argument they could not read, then print their
// usage and exit with status 2. Run through scripts/browsertest.sh, which
// sets ORV_BUILD_DIR.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const path = require("node:path");

const buildDir = process.env.ORV_BUILD_DIR;
const programs = {
    "orvparlon-testhost": "examples/testhost/orvparlon-testhost",
    "orvparlon-demo": "examples/demo/orvparlon-demo",
};

const cases = [
    ["orvparlon-testhost", ["--port=x"], "--port=x"],
    ["orvparlon-testhost", ["--port", "70000"], "70000"],
    ["orvparlon-testhost", ["--root", "/no/such/folder"], "/no/such/folder"],
    ["orvparlon-testhost", ["--allow-origin"], "--allow-origin"],
    ["orvparlon-testhost", ["--allow-origin="], "--allow-origin="],
    ["orvparlon-testhost", ["--port", "0", "--bogus"], "--bogus"],
    ["orvparlon-demo", ["--port", "x"], "x"],
    ["orvparlon-demo", ["--root", "web"], "--root"],
];

test("a bad argument is named before the usage", () => {
    assert.ok(buildDir, "ORV_BUILD_DIR is not set: run through scripts/browsertest.sh");
    for (const [program, args, named] of cases) {
        const label = program + " " + args.join(" ");
        const run = spawnSync(path.join(buildDir, programs[program]), args, { encoding: "utf8", timeout: 10000 });
        assert.equal(run.status, 2, label + " exits with status 2");
        assert.ok(run.stderr.startsWith(program + ": cannot read the argument \"" + named + "\"\nusage: " + program),
                  label + " wrote: " + run.stderr);
        assert.equal(run.stdout, "", label + " writes nothing on standard output");
    }
});
