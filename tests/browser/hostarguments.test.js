"use strict";
// The programs' command lines: -h and --help print the usage on standard
// output and exit 0; a bad argument is named with the reason on standard
// error, before the usage line, and the program exits 2. Run through
// scripts/browsertest.sh, which sets ORV_BUILD_DIR.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

const buildDir = process.env.ORV_BUILD_DIR;
const programs = {
    "orvparlon-testhost": "examples/testhost/orvparlon-testhost",
    "orvparlon-demo": "examples/demo/orvparlon-demo",
    "orvrcc": "tools/orvrcc/orvrcc",
    "orvparlon-soak": "tools/soak/orvparlon-soak",
    "fanout_bench": "bench/fanout_bench",
    "iothreads_bench": "bench/iothreads_bench",
};
// Google Benchmark prints its own usage for these.
const benchmarkPrograms = ["bench/json_bench", "bench/invoke_bench", "bench/object_bench",
                           "bench/conversion_bench", "bench/websocket_bench"];

function run(file, args) {
    return spawnSync(path.join(buildDir, file), args, { encoding: "utf8", timeout: 10000 });
}

// The benchmarks are built only where Google Benchmark is installed.
function built(file) {
    return fs.existsSync(path.join(buildDir, file));
}

test("-h and --help print the usage and exit 0", () => {
    assert.ok(buildDir, "ORV_BUILD_DIR is not set: run through scripts/browsertest.sh");
    for (const [program, file] of Object.entries(programs)) {
        if (!built(file) && file.startsWith("bench/"))
            continue;
        for (const flag of ["-h", "--help"]) {
            const label = program + " " + flag;
            const result = run(file, [flag]);
            assert.equal(result.status, 0, label + " exits with status 0; wrote: " + result.stderr);
            assert.ok(result.stdout.startsWith("usage: " + program), label + " wrote: " + result.stdout);
            assert.match(result.stdout, /\n {2}-h, --help {2,}print this help and exit\n$/, label);
            assert.equal(result.stderr, "", label + " writes nothing on standard error");
        }
    }
    for (const file of benchmarkPrograms.filter(built)) {
        for (const flag of ["-h", "--help"]) {
            const result = run(file, [flag]);
            assert.equal(result.status, 0, file + " " + flag + " exits with status 0");
            assert.match(result.stdout, /benchmark_filter/, file + " " + flag + " prints the usage");
        }
    }
});

const cases = [
    ["orvparlon-testhost", ["--port", "70000"], "--port 70000: not a port number (0 to 65535)"],
    ["orvparlon-testhost", ["--port=x"], "--port x: not a port number (0 to 65535)"],
    ["orvparlon-testhost", ["--root", "/no/such/folder"], "--root /no/such/folder: not a folder"],
    ["orvparlon-testhost", ["--allow-origin"], "--allow-origin: needs a value (ORIGIN)"],
    ["orvparlon-testhost", ["--allow-origin="], "--allow-origin: needs a value (ORIGIN)"],
    ["orvparlon-testhost", ["--port", "0", "--bogus"], "--bogus: not an option of this program"],
    ["orvparlon-testhost", ["stray"], "stray: not an option of this program"],
    ["orvparlon-testhost", ["--nats", "nats://127.0.0.1:1,,nats://127.0.0.1:2"],
     "--nats nats://127.0.0.1:1,,nats://127.0.0.1:2: an empty entry in the list"],
    ["orvparlon-demo", ["--nats", "nats://127.0.0.1:1,"], "--nats nats://127.0.0.1:1,: an empty entry in the list"],
    ["orvparlon-demo", ["--nats-name"], "--nats-name: needs a value (NAME)"],
    ["orvparlon-testhost", ["--nats-only"], "--nats-only: needs --nats"],
    ["orvparlon-testhost", ["--token-file", "/no/such/file"], "--token-file /no/such/file: cannot be read, or holds no token"],
    ["orvparlon-testhost", ["--tls-cert", "cert.pem"], "--tls-cert: needs --tls-key"],
    ["orvparlon-demo", ["--tls-key", "key.pem"], "--tls-key: needs --tls-cert"],
    ["orvparlon-demo", ["--max-connections", "0"], "--max-connections 0: not a whole number (1 to 1048576)"],
    ["orvparlon-demo", ["--port", "x"], "--port x: not a port number (0 to 65535)"],
    ["orvparlon-demo", ["--root", "web"], "--root: not an option of this program"],
    ["orvrcc", ["-o"], "-o: needs a value (OUTPUT.cpp)"],
    ["orvrcc", ["in.orvrc"], "-o: needs a value"],
    ["orvrcc", ["-o", "out.cpp"], "DESCRIPTION: missing"],
    ["orvrcc", ["-o", "out.cpp", "a.orvrc", "b.orvrc"], "b.orvrc: one too many"],
    ["orvparlon-soak", ["--port", "1", "--clients", "0"], "--clients 0: not a whole number (1 to 1000000)"],
    ["orvparlon-soak", ["--port", "1", "--check=yes"], "--check: takes no value"],
    ["orvparlon-soak", ["--clients", "5"], "--port: needs a value"],
    ["fanout_bench", ["--rounds", "-3"], "--rounds -3: not a whole number (1 to 100000)"],
    ["iothreads_bench", ["--seconds", "2s"], "--seconds 2s: not a whole number (1 to 3600)"],
];

test("a bad argument is named with the reason before the usage, and exits 2", () => {
    assert.ok(buildDir, "ORV_BUILD_DIR is not set: run through scripts/browsertest.sh");
    for (const [program, args, message] of cases) {
        if (!built(programs[program]) && programs[program].startsWith("bench/"))
            continue;
        const label = program + " " + args.join(" ");
        const result = run(programs[program], args);
        assert.equal(result.status, 2, label + " exits with status 2");
        assert.ok(result.stderr.startsWith(message + "\nusage: " + program), label + " wrote: " + result.stderr);
        assert.equal(result.stdout, "", label + " writes nothing on standard output");
    }
});

test("a benchmark refuses an argument it does not know with status 2", () => {
    assert.ok(buildDir, "ORV_BUILD_DIR is not set: run through scripts/browsertest.sh");
    for (const file of benchmarkPrograms.filter(built)) {
        const result = run(file, ["--bogus"]);
        assert.equal(result.status, 2, file + " --bogus exits with status 2");
    }
});
