"use strict";
// The declarations the test host writes (--write-types) against a small
// client under tsc --strict: right calls compile, a wrong one does not.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { testhostPath } = require("./harness.js");

const demoPath = path.join(path.dirname(testhostPath), "..", "demo", "orvparlon-demo");

const clientDir = path.join(__dirname, "..");
const tscPath = path.join(clientDir, "..", "node_modules", "typescript", "bin", "tsc");
const skip = !fs.existsSync(testhostPath) ? "no test host at " + testhostPath
    : !fs.existsSync(tscPath) ? "no TypeScript" : false;
const timeout = 120000;

const client = [
    'import { OrvParlon, OrvParlonError } from "parlon";',
    'import type { ParlonObjects } from "./objects";',
    // Without error answers a failed call resolves with null: the map given null says so.
    "export async function plain(): Promise<number> {",
    '    const channel = await OrvParlon.connect<ParlonObjects<null>>("ws://127.0.0.1:1/", { errors: false });',
    "    const sum: number | null = await channel.objects.counter.add(2, 3);",
    "    // @ts-expect-error the call may have failed",
    "    const sure: number = await channel.objects.counter.add(2, 3);",
    "    return (sum ?? 0) + sure;",
    "}",
    // With them (connect's default) a failed call rejects with an OrvParlonError.
    "export async function rejecting(): Promise<string> {",
    '    const channel = await OrvParlon.connect<ParlonObjects>("ws://127.0.0.1:1/");',
    "    try {",
    "        return String(await channel.objects.counter.boom(-1));",
    "    } catch (error) {",
    '        return error instanceof OrvParlonError ? error.reason : "other";',
    "    }",
    "}",
    "export async function run(): Promise<string> {",
    '    const channel = await OrvParlon.connect<ParlonObjects>("ws://127.0.0.1:1/");',
    "    const counter = channel.objects.counter;",
    "    const sum: number = await counter.add(2, 3);",
    "    counter.count = sum;",
    "    counter.countChanged.connect((count) => { const n: number = count; void n; });",
    "    const fast: 1 = counter.Mode.Fast;",
    "    void fast;",
    "    const echoed: unknown = await counter.echo({ any: [1, \"value\"] });",
    "    void echoed;",
    "    const summary = await counter.summarize([1, 2.5]);",
    "    const mean: number | null = summary.mean;",
    "    const max: number | undefined = summary.extremes.max;",
    "    void mean; void max; void summary.count.toFixed();",
    '    return (await counter["resize(int)"](2)) + (await counter.resize(2.5));',
    "}",
];

// Each wrong line, put into the client alone, fails with its error.
const wrongCalls = [
    { line: '    void counter.add("2", 3);', error: "TS2345" },
    { line: "    void counter.ad(2, 3);", error: "TS2339" },
    { line: '    counter.count = "4";', error: "TS2322" },
    { line: "    void counter.add(2);", error: "TS2554" },
    { line: "    counter.countChanged.connect((text: string) => void text);", error: "TS2345" },
    { line: '    void counter.summarize(["1"]);', error: "TS2322" },
];

function tsc(dir) {
    return spawnSync(process.execPath, [tscPath, "-p", "tsconfig.json"], { cwd: dir, encoding: "utf8", timeout });
}

test("a client compiles against the test host's declarations", { skip }, async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "parlon-hosttypes-"));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const written = spawnSync(testhostPath, ["--write-types", path.join(dir, "objects.d.ts")], { encoding: "utf8", timeout });
    assert.equal(written.status, 0, written.stderr);
    // The client package as an installed dependency.
    fs.mkdirSync(path.join(dir, "node_modules"));
    fs.symlinkSync(clientDir, path.join(dir, "node_modules", "parlon"), "dir");
    fs.writeFileSync(path.join(dir, "tsconfig.json"), JSON.stringify({
        compilerOptions: { strict: true, noEmit: true, module: "nodenext", moduleResolution: "nodenext",
                           target: "es2020", lib: ["es2020"], types: [] },
        files: ["client.ts"],
    }));

    await t.test("right calls compile", () => {
        fs.writeFileSync(path.join(dir, "client.ts"), client.join("\n"));
        const result = tsc(dir);
        assert.equal(result.status, 0, "tsc reported:\n" + result.stdout + result.stderr);
    });

    for (const wrong of wrongCalls) {
        await t.test("does not compile: " + wrong.line.trim(), () => {
            const lines = client.slice();
            lines.splice(lines.length - 2, 0, wrong.line);
            fs.writeFileSync(path.join(dir, "client.ts"), lines.join("\n"));
            const result = tsc(dir);
            assert.notEqual(result.status, 0, "compiled");
            const errors = result.stdout.split("\n").filter((line) => / error TS\d+/.test(line));
            assert.equal(errors.length, 1, result.stdout);
            assert.match(errors[0], new RegExp("^client\\.ts\\(" + (lines.length - 2) + ",\\d+\\): error " + wrong.error));
        });
    }
});

test("a client compiles against the demo's declarations", { skip: skip || (!fs.existsSync(demoPath) && "no demo at " + demoPath) }, async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "parlon-demotypes-"));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const written = spawnSync(demoPath, ["--write-types", path.join(dir, "objects.d.ts")], { encoding: "utf8", timeout });
    assert.equal(written.status, 0, written.stderr);
    fs.mkdirSync(path.join(dir, "node_modules"));
    fs.symlinkSync(clientDir, path.join(dir, "node_modules", "parlon"), "dir");
    fs.writeFileSync(path.join(dir, "tsconfig.json"), JSON.stringify({
        compilerOptions: { strict: true, noEmit: true, module: "nodenext", moduleResolution: "nodenext",
                           target: "es2020", lib: ["es2020"], types: [] },
        files: ["client.ts"],
    }));
    fs.writeFileSync(path.join(dir, "client.ts"), [
        'import { OrvParlon } from "parlon";',
        'import type { ParlonObjects } from "./objects";',
        "export async function run(): Promise<number> {",
        '    const channel = await OrvParlon.connect<ParlonObjects>("ws://127.0.0.1:1/");',
        "    const demo = channel.objects.demo;",
        '    const task = await demo.startTask("build", 3);',
        "    // @ts-expect-error the task may be null",
        "    void task.deleteLater();",
        "    demo.messagePosted.connect((author, text, number) => void (author + text + number));",
        "    // @ts-expect-error slowSum takes numbers",
        '    void demo.slowSum("1", 2);',
        "    return await demo.slowSum(1, 2);",
        "}",
    ].join("\n"));
    const result = tsc(dir);
    assert.equal(result.status, 0, "tsc reported:\n" + result.stdout + result.stderr);
});
