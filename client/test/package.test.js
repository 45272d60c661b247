"use strict";
// The npm package as a user gets it: packed (from the source tree's client/
// folder, and from the share/parlon folder of an install), installed offline
// from the tarball into an empty folder, then imported as an ES module,
// required as CommonJS and type-checked in both forms with tsc --strict.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { testhostPath } = require("./harness.js");

const clientDir = path.join(__dirname, "..");
const tscPath = path.join(clientDir, "..", "node_modules", "typescript", "bin", "tsc");
const manifest = JSON.parse(fs.readFileSync(path.join(clientDir, "package.json"), "utf8"));
const packageFiles = ["package.json", "README.md", ...manifest.files];
// The build whose test host the client tests use; an install is made from it.
const buildDir = path.resolve(path.dirname(testhostPath), "..", "..");
const commandTimeoutMs = 120000;

function has(command) {
    return spawnSync(command, ["--version"], { stdio: "ignore" }).status === 0;
}
const skip = !has("npm") ? "npm not found" : false;

function run(command, args, cwd) {
    const result = spawnSync(command, args, { cwd, encoding: "utf8", timeout: commandTimeoutMs });
    if (result.status !== 0)
        throw new Error(command + " " + args.join(" ") + " failed (" + (result.error || result.status) + "):\n"
                        + result.stdout + result.stderr);
    return result.stdout;
}

test("npm pack from the source tree, install offline, import and require", { skip }, async (t) => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), "parlon-pack-"));
    t.after(() => fs.rmSync(root, { recursive: true, force: true }));
    const source = path.join(root, "source");
    fs.mkdirSync(source);
    for (const file of packageFiles)
        fs.copyFileSync(path.join(clientDir, file), path.join(source, file));
    // The licence lives at the top of the repository; an install puts it beside the package.
    fs.copyFileSync(path.join(clientDir, "..", "LICENSE"), path.join(source, "LICENSE"));
    await checkPackage(t, root, source);
});

test("npm pack from an install's share/parlon folder", {
    skip: skip || (!has("cmake") && "cmake not found")
        || (!fs.existsSync(path.join(buildDir, "cmake_install.cmake")) && "no build at " + buildDir),
}, async (t) => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), "parlon-pack-"));
    t.after(() => fs.rmSync(root, { recursive: true, force: true }));
    const prefix = path.join(root, "prefix");
    run("cmake", ["--install", buildDir, "--prefix", prefix], root);
    const installed = path.join(prefix, "share", "parlon");
    // A host serves the standalone module form from there too; it is not part of the package.
    assert.ok(fs.existsSync(path.join(installed, "orvparlon.mjs")));
    await checkPackage(t, root, installed);
});

async function checkPackage(t, root, source) {
    const out = path.join(root, "out");
    const app = path.join(root, "app");
    for (const dir of [out, app])
        fs.mkdirSync(dir);
    const npmQuiet = ["--offline", "--no-audit", "--no-fund", "--loglevel=error"];

    run("npm", ["pack", "--pack-destination", out, ...npmQuiet], source);
    const tarball = path.join(out, manifest.name + "-" + manifest.version + ".tgz");
    assert.ok(fs.existsSync(tarball), "the tarball " + tarball);
    const listed = run("tar", ["tzf", tarball], root).trim().split("\n").sort();
    assert.deepEqual(listed, ["package/LICENSE", "package/README.md", "package/index.mjs", "package/orvparlon.d.mts",
                              "package/orvparlon.d.ts", "package/orvparlon.globals.d.ts", "package/orvparlon.js",
                              "package/orvparlonnats.d.mts", "package/orvparlonnats.d.ts", "package/orvparlonnats.js",
                              "package/orvparlonnats.mjs", "package/package.json"]);
    const packed = JSON.parse(run("tar", ["xzfO", tarball, "package/package.json"], root));
    assert.equal(packed.license, "MIT");
    assert.equal(packed.repository.type, "git");

    fs.writeFileSync(path.join(app, "package.json"), JSON.stringify({ name: "app", private: true }));
    run("npm", ["install", "--no-package-lock", ...npmQuiet, tarball], app);
    const installed = path.join(app, "node_modules", "parlon");
    assert.equal(fs.readFileSync(path.join(installed, "orvparlon.js"), "utf8"),
                 fs.readFileSync(path.join(clientDir, "orvparlon.js"), "utf8"),
                 "the CommonJS form is the classic script itself");

    await t.test("as an ES module", () => {
        fs.writeFileSync(path.join(app, "esm.mjs"), [
            'import OrvParlon, { OrvParlon as Named, OrvParlonMessageTypes } from "parlon";',
            "import * as all from \"parlon\";",
            'import { createRequire } from "node:module";',
            'const required = createRequire(import.meta.url)("parlon");',
            "const sent = [];",
            "new OrvParlon({ send: (text) => sent.push(text) });",
            "console.log(JSON.stringify({ same: OrvParlon === Named, connect: typeof OrvParlon.connect,",
            "    response: OrvParlonMessageTypes.response, names: Object.keys(all).sort(), sent,",
            "    globals: typeof globalThis.OrvParlon, oneLibrary: (await import(\"parlon\")).default === required.OrvParlon,",
            "    oneTable: OrvParlonMessageTypes === (await import(\"parlon\")).OrvParlonMessageTypes }));",
        ].join("\n"));
        assert.deepEqual(JSON.parse(run("node", ["esm.mjs"], app)), {
            same: true, connect: "function", response: 10,
            names: ["OrvParlon", "OrvParlonError", "OrvParlonMessageTypes", "default"], sent: ['{"type":3,"id":0}'],
            globals: "undefined", oneLibrary: true, oneTable: true,
        });
    });

    await t.test("as CommonJS", () => {
        fs.writeFileSync(path.join(app, "cjs.cjs"), [
            'const parlon = require("parlon");',
            "const sent = [];",
            "new parlon.OrvParlon({ send: (text) => sent.push(text) });",
            "console.log(JSON.stringify({ names: Object.keys(parlon), sent }));",
        ].join("\n"));
        assert.deepEqual(JSON.parse(run("node", ["cjs.cjs"], app)), {
            names: ["OrvParlon", "OrvParlonError"], sent: ['{"type":3,"id":0}'],
        });
    });

    await t.test("parlon/nats in both forms", () => {
        fs.writeFileSync(path.join(app, "nats.mjs"), [
            'import natsTransport, { natsTransport as named } from "parlon/nats";',
            'const { natsTransport: required } = (await import("node:module")).createRequire(import.meta.url)("parlon/nats");',
            "console.log(JSON.stringify({ kind: typeof natsTransport, same: natsTransport === named && named === required }));",
        ].join("\n"));
        assert.deepEqual(JSON.parse(run("node", ["nats.mjs"], app)), { kind: "function", same: true });
    });

    await t.test("types of both forms and of the globals under tsc --strict", { skip: !fs.existsSync(tscPath) && "no TypeScript" }, () => {
        fs.writeFileSync(path.join(app, "check.mts"), [
            'import OrvParlon, { OrvParlonMessageTypes, type OrvSignal } from "parlon";',
            "interface Counter { count: number; add(a: number, b: number): Promise<number>; countChanged: OrvSignal<[number]>; }",
            "export async function run(): Promise<number> {",
            '    const channel = await OrvParlon.connect<{ counter: Counter }>("ws://127.0.0.1:1/");',
            "    const ten: 10 = OrvParlonMessageTypes.response;",
            "    // @ts-expect-error a string written to a number property",
            '    channel.objects.counter.count = "1";',
            "    return ten + (await channel.objects.counter.add(1, 2));",
            "}",
        ].join("\n"));
        fs.writeFileSync(path.join(app, "check.cts"), [
            'import parlon = require("parlon");',
            "export function make(): parlon.OrvParlon {",
            "    return new parlon.OrvParlon({ send(text: string) { void text; } });",
            "}",
            "// @ts-expect-error the CommonJS form exports only the channel",
            "void parlon.OrvParlonMessageTypes;",
        ].join("\n"));
        fs.writeFileSync(path.join(app, "nats.mts"), [
            'import OrvParlon from "parlon";',
            'import natsTransport, { type NatsConnectionLike } from "parlon/nats";',
            "export async function open(connection: NatsConnectionLike): Promise<OrvParlon> {",
            '    const channel = await OrvParlon.connect(() => natsTransport(connection, "parlon", { space: "alice" }));',
            "    // @ts-expect-error the host's name is a string",
            "    void natsTransport(connection, 1);",
            "    return channel;",
            "}",
        ].join("\n"));
        fs.writeFileSync(path.join(app, "page.ts"), [
            '/// <reference types="parlon/globals" />',
            "const page: OrvParlon = new OrvParlon({ send(text: string) { void text; } });",
            "void page;",
        ].join("\n"));
        fs.writeFileSync(path.join(app, "tsconfig.json"), JSON.stringify({
            compilerOptions: { strict: true, noEmit: true, module: "nodenext", moduleResolution: "nodenext",
                               target: "es2020", lib: ["es2020", "dom"], types: [] },
            files: ["check.mts", "check.cts", "page.ts", "nats.mts"],
        }));
        run("node", [tscPath, "-p", "tsconfig.json"], app);
    });
}
