// The page test harness: the launcher page as the shell serves it (bytes and Content-Security-Policy written
// out by the build's pelko_page_assets tool), served from 127.0.0.1 by a small node server, opened in Debian's
// Chromium through playwright-core, with the native bridge replaced by a recording stub of the same shape.
"use strict";

const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

// Writes the page into a fresh folder and returns what the shell would serve, per path.
function writePage() {
  const tool = process.env.PELKO_PAGE_ASSETS_TOOL;
  if (!tool) throw new Error("PELKO_PAGE_ASSETS_TOOL is not set: run the page tests through ctest");
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "pelko-page-"));
  const meta = JSON.parse(execFileSync(tool, [root], { encoding: "utf8" }));
  return { root, meta };
}

// Answers like the shell's asset scheme: known paths with their type (and policy for pages), anything else
// with the page markup and its policy.
function startServer(root, meta) {
  const server = http.createServer((req, res) => {
    let requested;
    try {
      requested = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    } catch {
      requested = "";
    }
    const known = Object.hasOwn(meta.assets, requested);
    const served = known ? requested : meta.fallback;
    const { type, policy } = meta.assets[served];
    const headers = { "Content-Type": type, "Cache-Control": "no-store" };
    if (policy) headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers);
    res.end(fs.readFileSync(path.join(root, served.slice(1))));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

// Runs in the page before any of its scripts: window.__PELKO__ with the bridge's shape. Every invoke waits
// for the test to settle it; the window, taskbar and opener calls are logged.
function installBridgeStub(config) {
  if (window !== window.top) return;
  const stub = {
    invocations: [], // { id, cmd, args, settled }
    subscriptions: [], // ["listen" | "unlisten", event]
    windowLog: [], // "close" | "minimize" | "startDragging"
    taskbar: [], // { status, progress }
    versionQueries: [], // ids from the same counter as invocations, to tell their order
    failListen: null, // { event, text }: the test makes listens of that event fail
    taskbarFails: null, // "throw" | "reject": the test makes taskbar requests fail
    opened: [],
    violations: [], // Content-Security-Policy violations the page caused
    heldListens: [], // { event, release } while config.holdListens
    pending: new Map(),
    listeners: new Map(),
    nextId: 1,
  };
  stub.settle = (id, ok, value) => {
    const waiting = stub.pending.get(id);
    if (!waiting) throw new Error(`no pending invoke ${id}`);
    stub.pending.delete(id);
    stub.invocations.find((i) => i.id === id).settled = ok ? "resolved" : "rejected";
    if (ok) waiting.resolve(value);
    else waiting.reject(String(value));
  };
  stub.emit = (event, payload) => {
    for (const handler of Array.from((stub.listeners.get(event) || new Map()).values())) handler({ event, payload });
  };
  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = stub.nextId++;
      stub.invocations.push({ id, cmd: String(cmd), args: JSON.parse(JSON.stringify(args)), settled: null });
      stub.pending.set(id, { resolve, reject });
    });
  const listen = async (name, handler) => {
    const event = String(name);
    if (stub.failListen && stub.failListen.event === event) {
      stub.subscriptions.push(["refused", event]);
      throw stub.failListen.text ?? `listen refused: ${event}`;
    }
    if (config.holdListens) await new Promise((release) => stub.heldListens.push({ event, release }));
    const id = stub.nextId++;
    stub.subscriptions.push(["listen", event]);
    if (!stub.listeners.has(event)) stub.listeners.set(event, new Map());
    stub.listeners.get(event).set(id, handler);
    return async () => {
      stub.subscriptions.push(["unlisten", event]);
      stub.listeners.get(event).delete(id);
    };
  };
  const logged = (name) => async () => { stub.windowLog.push(name); };
  const bridge = {
    core: { invoke },
    event: { listen },
    app: {
      getVersion: async () => {
        stub.versionQueries.push(stub.nextId++);
        if (config.versionError !== null) throw config.versionError;
        return config.version;
      },
      getName: async () => config.name,
    },
    window: {
      close: logged("close"),
      minimize: logged("minimize"),
      startDragging: logged("startDragging"),
      setProgressBar: (state = {}) => {
        if (stub.taskbarFails === "throw") throw new Error("taskbar unavailable");
        if (stub.taskbarFails === "reject") return Promise.reject("taskbar unavailable");
        stub.taskbar.push(JSON.parse(JSON.stringify(state)));
        return Promise.resolve();
      },
    },
    opener: {
      openUrl: async (url) => {
        const address = String(url);
        if (!config.openable.includes(address)) throw "opener.openUrl not allowed on window main";
        stub.opened.push(address);
      },
    },
  };
  for (const part of Object.values(bridge)) Object.freeze(part);
  Object.defineProperty(window, "__PELKO__", { value: Object.freeze(bridge), enumerable: true });
  Object.defineProperty(window, "__PELKO_STUB__", { value: stub });
  document.addEventListener("securitypolicyviolation", (e) => stub.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
}

// Stands in for the error-reporting client: the same global, every call recorded in window.__SENTRY_CALLS__.
const SENTRY_RECORDER = `var Sentry = (() => {
  const calls = (window.__SENTRY_CALLS__ = []);
  const record = (name) => (...args) => { calls.push([name, ...JSON.parse(JSON.stringify(args))]); };
  const scope = new Proxy({}, { get: (_, key) => record("scope." + String(key)) });
  return { init: record("init"), setTag: record("setTag"), captureMessage: record("captureMessage"),
           withScope: (fn) => { calls.push(["withScope"]); fn(scope); } };
})();`;

class LauncherPage {
  constructor(page, origin, fakeClock) {
    this.page = page;
    this.origin = origin;
    this.fakeClock = fakeClock;
    this.errors = [];
    this.requests = [];
    page.on("pageerror", (e) => this.errors.push(String(e)));
    page.on("console", (m) => m.type() === "error" && this.errors.push(m.text()));
    page.on("request", (r) => this.requests.push(r.url()));
  }

  // Opens /index.html and waits until the template library has started the component.
  async load() {
    const response = await this.page.goto(`${this.origin}/index.html`);
    await this.page.waitForFunction(() => window.Alpine && document.querySelectorAll("[x-cloak]").length === 0);
    return response;
  }

  // Sets component fields and waits for the bindings to apply.
  async set(fields) {
    await this.page.evaluate(async (f) => {
      Object.assign(window.Alpine.$data(document.body), f);
      await window.Alpine.nextTick();
      // Effects that other effects schedule settle by the next frames; a loaded machine showed stale looks.
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    }, fields);
  }

  // The component's fields as plain values (methods left out).
  state() {
    return this.page.evaluate(() => {
      const data = document.body._x_dataStack[0]; // the component itself; $data is a merging proxy
      const plain = {};
      for (const [key, value] of Object.entries(data)) {
        if (typeof value !== "function" && !(value instanceof Promise)) plain[key] = JSON.parse(JSON.stringify(value ?? null));
      }
      plain._initPromise = data._initPromise ? "pending" : null;
      return plain;
    });
  }

  // Answers the start-up sequence's calls in their order, up to and including `check_for_updates` (or
  // `stopAfter`, a command name). A value that is an object { reject: text } rejects that call.
  async boot({ installId = "install-1", settings = { experimental: false }, launcherUpdate = false,
               status = { up_to_date: true, local_version: "1.0.0", remote_version: "1.0.0" }, stopAfter = null } = {}) {
    const answers = [["get_install_id", installId], ["get_settings", settings], ["check_launcher_update", launcherUpdate],
                     ["check_for_updates", status]];
    for (const [cmd, value] of answers) {
      const id = await this.waitForInvoke(cmd);
      if (value && typeof value === "object" && "reject" in value) await this.reject(id, value.reject);
      else await this.resolve(id, value);
      if (cmd === stopAfter) break;
    }
    await this.settled();
  }

  // Lets the page run what the last answer or event started (promise continuations and the bindings). The
  // template library's next tick is a timer: on a fake clock it is run without moving the time.
  async settled() {
    if (!this.fakeClock) {
      return this.page.evaluate(async () => {
        for (let i = 0; i < 10; i++) await Promise.resolve();
        await window.Alpine.nextTick();
      });
    }
    await this.page.evaluate(async () => {
      for (let i = 0; i < 10; i++) await Promise.resolve();
      window.__pelkoTick = window.Alpine.nextTick();
    });
    await this.page.clock.runFor(0);
    await this.page.evaluate(() => window.__pelkoTick);
  }

  // What the stub recorded.
  log() {
    return this.page.evaluate(() => {
      const s = window.__PELKO_STUB__;
      return { invocations: s.invocations, subscriptions: s.subscriptions, windowLog: s.windowLog,
               taskbar: s.taskbar, opened: s.opened, violations: s.violations, versionQueries: s.versionQueries,
               sentry: window.__SENTRY_CALLS__ || null };
    });
  }
  resolve(id, value) { return this.page.evaluate(([i, v]) => window.__PELKO_STUB__.settle(i, true, v), [id, value]); }
  reject(id, text) { return this.page.evaluate(([i, t]) => window.__PELKO_STUB__.settle(i, false, t), [id, text]); }
  emit(event, payload) { return this.page.evaluate(([e, p]) => window.__PELKO_STUB__.emit(e, p), [event, payload]); }

  // With `holdListens`: waits for the next held subscription, lets it complete and returns its event name.
  async releaseListen() {
    await this.page.waitForFunction(() => window.__PELKO_STUB__.heldListens.length > 0);
    const event = await this.page.evaluate(() => {
      const held = window.__PELKO_STUB__.heldListens.shift();
      held.release();
      return held.event;
    });
    await this.settled();
    return event;
  }

  // Waits for an invoke of `cmd` that is still pending and returns its id. Polled from here: the page's own
  // timers and frames stand still while its fake clock is paused.
  async waitForInvoke(cmd, timeoutMs = 10_000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const id = await this.page.evaluate(
        (c) => window.__PELKO_STUB__.invocations.find((i) => i.cmd === c && i.settled === null)?.id ?? null, cmd);
      if (id !== null) return id;
      if (Date.now() > deadline) throw new Error(`no pending invoke of ${cmd}`);
      await new Promise((done) => setTimeout(done, 10));
    }
  }

  // A PNG of the window's 480 x 280 into the build's artifacts folder; animations stopped at their start.
  async screenshot(name) {
    const dir = process.env.PELKO_ARTIFACTS_DIR || path.join(os.tmpdir(), "pelko-page-artifacts");
    fs.mkdirSync(dir, { recursive: true });
    await this.page.evaluate(() => document.fonts.ready);
    const file = path.join(dir, name);
    await this.page.screenshot({ path: file, animations: "disabled" });
    return file;
  }
}

// One server and one browser for a test file.
async function startHarness() {
  const { root, meta } = writePage();
  const { server, origin } = await startServer(root, meta);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "pelko-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 480, height: 280 },
  });
  const config = { version: meta.version, name: meta.name, openable: meta.openable };
  let clockUsed = false;
  return {
    meta,
    origin,
    // A new page with the stub in place; the real error-reporting client only when asked; with `clock`, the
    // page's timers and Date run on Playwright's fake clock from that time (page.clock drives it); with
    // `holdListens`, each subscription waits for releaseListen(); `openable` narrows the addresses the opener
    // accepts (an empty list refuses every one); with `versionError`, the launcher version query fails with
    // that value.
    async open({ realSentry = false, clock = null, userAgent = null, holdListens = false, openable = null,
                 versionError = null } = {}) {
      // The fake clock belongs to the whole browser context: a page opened without one gets time that flows.
      if (clock === null && clockUsed) await context.clock.resume();
      const page = await context.newPage();
      if (clock !== null) {
        clockUsed = true;
        await page.clock.install({ time: clock });
      }
      if (userAgent !== null) {
        await page.addInitScript((ua) => Object.defineProperty(navigator, "userAgent", { get: () => ua }), userAgent);
      }
      await page.addInitScript(installBridgeStub,
        { ...config, holdListens, openable: openable ?? config.openable, versionError });
      if (!realSentry) {
        await page.route(`${origin}/sentry.min.js`, (route) =>
          route.fulfill({ status: 200, contentType: "text/javascript", body: SENTRY_RECORDER }));
      }
      const launcher = new LauncherPage(page, origin, clock !== null);
      await launcher.load();
      return launcher;
    },
    async close() {
      await context.close();
      await new Promise((resolve) => server.close(resolve));
      fs.rmSync(profile, { recursive: true, force: true });
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// Registers a harness for the calling test file, opened before its first test and closed after its last;
// with `page`, also one page opened before the first test.
function useHarness({ page = false } = {}) {
  const { before, after } = require("node:test");
  const shared = { harness: null, launcher: null };
  before(async () => {
    shared.harness = await startHarness();
    if (page) shared.launcher = await shared.harness.open();
  });
  after(() => shared.harness?.close());
  return shared;
}

module.exports = { startHarness, useHarness };
