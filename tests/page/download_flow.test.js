// The download flow: the progress line's maths on the fake clock, the taskbar, the four endings with their
// subscriptions released, a partial start, a start and the events of an abandoned run, and the size and time wording.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useHarness } = require("./support/harness");
const { T0, pages, pauseClock, shown, liveListeners, makeStale, pick } = require("./support/flow");

const shared = useHarness();
const fresh = pages(shared);

const UPDATE = { up_to_date: false, local_version: "1.0.0", remote_version: "1.1.0" };
const EVENTS = ["download:progress", "download:complete", "download:error", "download:cancelled"];
const UNSUBSCRIBE_ORDER = ["download:complete", "download:error", "download:cancelled", "download:progress"]
  .map((event) => ["unlisten", event]);

// Boots into a download of 1.0.0 → 1.1.0 and returns the id of the pending download_update.
async function toDownload(launcher) {
  await launcher.boot({ status: UPDATE });
  return launcher.waitForInvoke("download_update");
}

// Boots into a running download: download_update answered.
async function running(launcher) {
  await launcher.resolve(await toDownload(launcher), null);
  await launcher.settled();
}

function progress(launcher, { phase = "downloading", percent, done, total }) {
  return launcher.emit("download:progress", { phase, percent, bytes_done: done, bytes_total: total, file: "data/a.pak" });
}

// Calls the page's own module-level function `name` with each argument list.
function callAll(launcher, name, argLists) {
  return launcher.page.evaluate(async ([fn, lists]) => {
    const module = await import("/main.js");
    return lists.map((args) => module[fn](...args));
  }, [name, argLists]);
}

test("download start: subscriptions are all in place before the download is asked for", async () => {
  const launcher = await fresh();
  await toDownload(launcher);
  const log = await launcher.log();
  assert.deepEqual(log.subscriptions, EVENTS.map((event) => ["listen", event]));
  assert.deepEqual(log.invocations.map((i) => i.cmd).slice(-2), ["check_for_updates", "download_update"]);
  const state = await launcher.state();
  assert.deepEqual(pick(state, ["isDownloading", "canPlay", "playLabel", "_lastBytes", "_lastTime", "_smoothedSpeed",
    "_lastTaskbarPct", "_initPromise"]),
  { isDownloading: true, canPlay: false, playLabel: "Updating…", _lastBytes: 0, _lastTime: 0, _smoothedSpeed: 0,
    _lastTaskbarPct: -1, _initPromise: "pending" });
  await launcher.resolve(await launcher.waitForInvoke("download_update"), null);
  await launcher.settled();
  assert.equal((await launcher.state())._initPromise, null, "the sequence ends once the download has started");
});

test("progress maths on the fake clock: sampling, smoothing, verifying and the time remaining", async () => {
  const verifying = "Verifying downloaded data… ";
  // A start at 0 bytes of 1 GB and 10 MB a second later.
  const tenMegabytesPerSecond = [
    { at: 0, percent: 0, done: 0, total: 1e9, detail: "0 KB of 1.0 GB", base: [0, 0] },
    { at: 1000, percent: 1, done: 10e6, total: 1e9, detail: "10 MB of 1.0 GB · 10 MB/s · 2 min remaining",
      base: [10e6, 1000], speed: 10e6 }];
  // Each step: `at` ms after the start, the event, then what the detail line and the baseline hold.
  const scenarios = [
    { name: "the first sample shows only the sizes", steps: [
      { at: 0, percent: 5, done: 100e6, total: 2e9, detail: "100 MB of 2.0 GB", base: [100e6, 0], speed: 0 }] },
    { name: "samples under 0.8 s change nothing", steps: [
      { at: 0, percent: 5, done: 100e6, total: 2e9, detail: "100 MB of 2.0 GB", base: [100e6, 0] },
      { at: 799, percent: 5, done: 110e6, total: 2e9, detail: "100 MB of 2.0 GB", base: [100e6, 0], speed: 0 },
      { at: 800, percent: 5, done: 108e6, total: 2e9, detail: "108 MB of 2.0 GB · 10 MB/s · 3 min remaining",
        base: [108e6, 800], speed: 10e6 }] },
    { name: "the speed is smoothed by a fifth of each new sample", steps: [...tenMegabytesPerSecond,
      { at: 2000, percent: 1, done: 15e6, total: 1e9, detail: "15 MB of 1.0 GB · 9 MB/s · 2 min remaining",
        base: [15e6, 2000], speed: 9e6 }] },
    { name: "no growth keeps the text and moves the baseline", steps: [...tenMegabytesPerSecond,
      { at: 2000, percent: 1, done: 10e6, total: 1e9, detail: "10 MB of 1.0 GB · 10 MB/s · 2 min remaining",
        base: [10e6, 2000], speed: 10e6 },
      // 20 MB in the last second: 12 MB/s smoothed; from the old baseline it would read 10 MB/s.
      { at: 3000, percent: 3, done: 30e6, total: 1e9, detail: "30 MB of 1.0 GB · 12 MB/s · 1 min remaining",
        base: [30e6, 3000], speed: 12e6 }] },
    { name: "verifying resets the baseline; the first speed after it is not smoothed", steps: [...tenMegabytesPerSecond,
      { at: 1300, phase: "verifying", percent: 50, done: 500e6, total: 1e9, detail: `${verifying}500 MB of 1.0 GB`,
        base: [500e6, 1300], speed: 0 },
      { at: 1800, percent: 50, done: 505e6, total: 1e9, detail: `${verifying}500 MB of 1.0 GB`, base: [500e6, 1300] },
      // 9 MB in 0.8 s: 11.25 MB/s as measured; smoothed with the old 10 MB/s it would read 10 MB/s.
      { at: 2100, percent: 51, done: 509e6, total: 1e9, detail: "509 MB of 1.0 GB · 11 MB/s · 44s remaining",
        base: [509e6, 2100], speed: 11.25e6 }] },
    { name: "verifying text stays until a download sample shows a speed", steps: [
      { at: 0, phase: "verifying", percent: 20, done: 200e6, total: 1e9, detail: `${verifying}200 MB of 1.0 GB`,
        base: [200e6, 0] },
      { at: 1000, percent: 20, done: 200e6, total: 1e9, detail: `${verifying}200 MB of 1.0 GB`, base: [200e6, 1000] },
      { at: 2000, percent: 22, done: 220e6, total: 1e9, detail: "220 MB of 1.0 GB · 20 MB/s · 39s remaining",
        speed: 20e6 }] },
    { name: "hours remaining", steps: [
      { at: 0, percent: 0, done: 0, total: 10e9, detail: "0 KB of 10.0 GB" },
      { at: 1000, percent: 0, done: 1e6, total: 10e9, detail: "1 MB of 10.0 GB · 1 MB/s · 3h remaining" }] },
    { name: "seconds remaining", steps: [
      { at: 0, percent: 90, done: 900e6, total: 1e9, detail: "900 MB of 1.0 GB" },
      { at: 1000, percent: 95, done: 950e6, total: 1e9, detail: "950 MB of 1.0 GB · 50 MB/s · 1s remaining" }] },
  ];
  for (const { name, steps } of scenarios) {
    const launcher = await fresh({ clock: T0 });
    const start = await pauseClock(launcher);
    await running(launcher);
    let now = 0;
    for (const step of steps) {
      await launcher.page.clock.runFor(step.at - now);
      now = step.at;
      await progress(launcher, step);
      await launcher.settled();
      const state = await launcher.state();
      const label = `${name}, at ${step.at} ms`;
      assert.equal(state.detailText, step.detail, label);
      assert.deepEqual([state.progress, state.percentText], [step.percent, `${step.percent}%`], label);
      if (step.base) assert.deepEqual([state._lastBytes, state._lastTime - start], step.base, `${label}: baseline`);
      if (step.speed !== undefined) {
        assert.ok(Math.abs(state._smoothedSpeed - step.speed) < 1, `${label}: speed ${state._smoothedSpeed}`);
      }
    }
  }
});

test("the bar, the percentage and the taskbar follow the percent; the taskbar once per whole percent", async () => {
  const launcher = await fresh();
  await running(launcher);
  const steps = [[5, "5%"], [5, "5%"], [6, "6%"], [6, "6%"], [41.6, "41.6%"], [42, "42%"], [42, "42%"], [100, "100%"]];
  for (const [percent, text] of steps) {
    await progress(launcher, { percent, done: 1e6, total: 2e6 });
    await launcher.settled();
    const looks = await shown(launcher);
    assert.deepEqual([looks.barWidth, looks.percent], [`${percent}%`, text], `at ${percent}`);
  }
  assert.deepEqual((await launcher.log()).taskbar,
    [5, 6, 42, 100].map((progress) => ({ status: "normal", progress })));
});

test("fmtBytes and fmtEta word sizes and times; halves go up", async () => {
  const launcher = await fresh();
  const bytes = [[0, "0 KB"], [499, "0 KB"], [500, "1 KB"], [1500, "2 KB"], [1500.4, "2 KB"], [999_499, "999 KB"],
    [999_500, "1000 KB"], [999_999, "1000 KB"], [1_000_000, "1 MB"], [1_499_999, "1 MB"], [2_500_000, "3 MB"],
    [999_999_999, "1000 MB"], [1e9, "1.0 GB"], [1.25e9, "1.3 GB"], [2.5e9, "2.5 GB"], [12_345_678_901, "12.3 GB"]];
  assert.deepEqual(await callAll(launcher, "fmtBytes", bytes.map(([b]) => [b])), bytes.map(([, text]) => text));
  const times = [[5400, "2h remaining"], [9000, "3h remaining"], [3601, "1h remaining"], [3600, "60 min remaining"],
    [150, "3 min remaining"], [90, "2 min remaining"], [61, "1 min remaining"], [60, "60s remaining"],
    [59.5, "60s remaining"], [1.5, "2s remaining"], [0.5, "1s remaining"], [0.4, "0s remaining"], [0, "0s remaining"]];
  assert.deepEqual(await callAll(launcher, "fmtEta", times.map(([s]) => [s])), times.map(([, text]) => text));
});

test("taskbarProgress rounds and clamps, and a failing taskbar breaks nothing", async () => {
  const launcher = await fresh();
  const calls = [[["normal", -5], 0], [["normal", 150], 100], [["normal", 42.5], 43], [["normal", 42.4], 42],
    [["none"], 0], [["error", 0], 0], [["normal", 100], 100]];
  assert.deepEqual(await callAll(launcher, "taskbarProgress", calls.map(([args]) => args)),
    calls.map(() => undefined));
  assert.deepEqual((await launcher.log()).taskbar, calls.map(([[status], progress]) => ({ status, progress })));

  for (const failure of ["throw", "reject"]) {
    const page = await fresh();
    await running(page);
    await page.page.evaluate((how) => { window.__PELKO_STUB__.taskbarFails = how; }, failure);
    assert.deepEqual(await callAll(page, "taskbarProgress", [["normal", 5]]), [undefined], failure);
    await progress(page, { percent: 20, done: 2e6, total: 10e6 });
    await page.emit("download:complete", null);
    await page.settled();
    const state = await page.state();
    assert.deepEqual(pick(state, ["statusText", "canPlay", "isDownloading", "progress"]),
      { statusText: "Up to date", canPlay: true, isDownloading: false, progress: 100 }, failure);
    assert.deepEqual(liveListeners((await page.log()).subscriptions), {}, failure);
    assert.deepEqual(page.errors, [], `${failure}: nothing uncaught`);
  }
});

test("the four endings: fields, taskbar, and every subscription released in order", async () => {
  const serverError = "HTTP status server error (503 Service Unavailable) for url (https://cdn.pelko.game/o/ab/cd)";
  const noBuild = "PLATFORM_BUILD_UNAVAILABLE: no build for linux-x86_64";
  const refused = "UPDATE_ALREADY_RUNNING: an update is already in progress";
  const cases = [
    { name: "complete", end: ["download:complete", null],
      want: { statusText: "Up to date", localVersion: "v1.1.0", remoteVersion: "v1.1.0", canPlay: true,
              playLabel: "Play", isDownloading: false, progress: 100, percentText: "", detailText: "", isError: false,
              canRetry: false },
      taskbar: { status: "none", progress: 0 }, buttons: ["Play"] },
    { name: "error", end: ["download:error", serverError],
      want: { statusText: "Update server error", statusHint: "The server is having issues. Try again in a few minutes.",
              errorDetail: serverError, isError: true, canRetry: true, canPlay: false, playLabel: "Updating…",
              isDownloading: false, percentText: "", detailText: "", localVersion: "v1.0.0" },
      taskbar: { status: "error", progress: 0 }, buttons: ["Retry", "Updating…"] },
    { name: "error without a build still offers Retry", end: ["download:error", noBuild],
      want: { statusText: "No build available yet", errorDetail: noBuild, isError: true, canRetry: true,
              canPlay: false, isDownloading: false },
      taskbar: { status: "error", progress: 0 }, buttons: ["Retry", "Updating…"] },
    { name: "cancelled", end: ["download:cancelled", null], unchanged: true,
      taskbar: { status: "normal", progress: 30 }, buttons: ["Updating…"] },
    { name: "refused", refuse: refused,
      want: { statusText: "Update failed", errorDetail: refused, isError: true, canRetry: true, canPlay: false,
              playLabel: "Updating…", isDownloading: false },
      hint: /^Try again\. If the issue persists, join our <a class="hint-link" data-open-url="[^"]+">Discord<\/a>\.$/,
      taskbar: null, buttons: ["Retry", "Updating…"] },
  ];
  for (const c of cases) {
    const launcher = await fresh();
    const start = await toDownload(launcher);
    if (c.refuse) {
      await launcher.reject(start, c.refuse);
    } else {
      await launcher.resolve(start, null);
      await launcher.settled();
      await progress(launcher, { percent: 30, done: 300e6, total: 1e9 });
    }
    await launcher.settled();
    const before = await launcher.state();
    if (c.end) await launcher.emit(...c.end);
    await launcher.settled();
    const state = await launcher.state();
    if (c.unchanged) assert.deepEqual(state, before, c.name);
    else assert.deepEqual(pick(state, Object.keys(c.want)), c.want, c.name);
    if (c.hint) assert.match(state.statusHint, c.hint, c.name);
    assert.equal(state._initPromise, null, `${c.name}: the sequence is over`);

    const log = await launcher.log();
    assert.deepEqual(liveListeners(log.subscriptions), {}, `${c.name}: listeners left`);
    assert.deepEqual(log.subscriptions.slice(4), UNSUBSCRIBE_ORDER, `${c.name}: unsubscribe order`);
    assert.deepEqual(log.taskbar.at(-1) ?? null, c.taskbar, `${c.name}: taskbar`);
    assert.deepEqual((await shown(launcher)).buttons, c.buttons, c.name);

    // Nothing listens any more: a stray event changes nothing.
    const after = await launcher.state();
    await progress(launcher, { percent: 77, done: 7e6, total: 1e7 });
    await launcher.emit("download:error", "late");
    await launcher.settled();
    assert.deepEqual(await launcher.state(), after, `${c.name}: stray events`);
  }
});

test("complete before download_update answers: the page is complete and the later answer changes nothing", async () => {
  const launcher = await fresh();
  const start = await toDownload(launcher);
  await launcher.emit("download:complete", null);
  await launcher.settled();
  const done = await launcher.state();
  assert.deepEqual(pick(done, ["statusText", "canPlay", "playLabel", "isDownloading", "localVersion", "_initPromise"]),
    { statusText: "Up to date", canPlay: true, playLabel: "Play", isDownloading: false, localVersion: "v1.1.0",
      _initPromise: "pending" });
  assert.deepEqual(liveListeners((await launcher.log()).subscriptions), {});
  await launcher.resolve(start, null);
  await launcher.settled();
  assert.deepEqual(await launcher.state(), { ...done, _initPromise: null });
  assert.deepEqual((await launcher.log()).taskbar, [{ status: "none", progress: 0 }]);
});

test("a failing subscription releases those made and never starts the download", async () => {
  const refusal = "event.listen not allowed on window main";
  const launcher = await fresh();
  await launcher.boot({ stopAfter: "check_launcher_update" });
  await launcher.page.evaluate((text) => {
    window.__PELKO_STUB__.failListen = { event: "download:error", text };
  }, refusal);
  await launcher.resolve(await launcher.waitForInvoke("check_for_updates"), UPDATE);
  await launcher.settled();
  const log = await launcher.log();
  assert.deepEqual(log.subscriptions, [["listen", "download:progress"], ["listen", "download:complete"],
    ["refused", "download:error"], ["unlisten", "download:complete"], ["unlisten", "download:progress"]]);
  assert.ok(!log.invocations.some((i) => i.cmd === "download_update"), "no download started");
  const state = await launcher.state();
  assert.deepEqual(pick(state, ["isError", "canRetry", "isDownloading", "canPlay", "errorDetail", "statusText",
    "_initPromise"]),
  { isError: true, canRetry: true, isDownloading: false, canPlay: false, errorDetail: refusal,
    statusText: "Update failed", _initPromise: null });
  assert.deepEqual(log.taskbar, []);
});

test("events of an abandoned download change nothing; its end events still release its subscriptions", async () => {
  const cases = [
    ["progress", () => ["download:progress", { phase: "downloading", percent: 50, bytes_done: 5e8, bytes_total: 1e9 }],
      { "download:progress": 1, "download:complete": 1, "download:error": 1, "download:cancelled": 1 }],
    ["complete", () => ["download:complete", null], {}],
    ["error", () => ["download:error", "HTTP status server error (500)"], {}],
  ];
  for (const [name, event, live] of cases) {
    const launcher = await fresh();
    await running(launcher);
    await progress(launcher, { percent: 10, done: 1e8, total: 1e9 });
    await launcher.settled();
    await makeStale(launcher);
    const before = await launcher.state();
    const taskbar = (await launcher.log()).taskbar;
    await launcher.emit(...event());
    await launcher.settled();
    assert.deepEqual(await launcher.state(), before, name);
    const log = await launcher.log();
    assert.deepEqual(log.taskbar, taskbar, `${name}: taskbar`);
    assert.deepEqual(liveListeners(log.subscriptions), live, `${name}: listeners`);
  }
});

test("a sequence made stale while its download starts changes nothing and leaves no subscription behind", async () => {
  const ALL_HELD = Object.fromEntries(EVENTS.map((event) => [event, 1]));
  // Each row brings the start to its last pending step, then answers that step after the generation moved on.
  // A started download keeps its subscriptions until its own end event; a start that failed keeps none.
  const cases = [
    { name: "download_update answered", held: ALL_HELD, started: true,
      async answer(l, start) { await l.resolve(start, null); } },
    { name: "download_update refused", held: {}, started: true,
      async answer(l, start) { await l.reject(start, "UPDATE_ALREADY_RUNNING: an update is already in progress"); } },
    { name: "a subscription refused", open: { holdListens: true }, held: {}, started: false,
      // The first subscription is made; the second waits.
      async pending(l) { await l.releaseListen(); },
      async answer(l) {
        await l.page.evaluate(() => { window.__PELKO_STUB__.failListen = { event: "download:error" }; });
        await l.releaseListen();
      } },
  ];
  for (const c of cases) {
    const launcher = await fresh(c.open ?? {});
    await launcher.boot({ status: UPDATE });
    const start = c.pending ? await c.pending(launcher) : await launcher.waitForInvoke("download_update");
    await makeStale(launcher);
    const before = await launcher.state();
    await c.answer(launcher, start);
    await launcher.settled();
    assert.deepEqual(await launcher.state(), before, c.name);
    let log = await launcher.log();
    assert.deepEqual(log.taskbar, [], `${c.name}: taskbar`);
    assert.deepEqual(liveListeners(log.subscriptions), c.held, `${c.name}: listeners`);
    assert.equal(log.invocations.some((i) => i.cmd === "download_update"), c.started, `${c.name}: download asked for`);
    await launcher.emit("download:cancelled", null);
    await launcher.settled();
    log = await launcher.log();
    assert.deepEqual(liveListeners(log.subscriptions), {}, `${c.name}: after the download's end`);
    assert.deepEqual(await launcher.state(), before, `${c.name}: after the download's end`);
    assert.deepEqual(launcher.errors, [], c.name);
  }
});

test("screenshot of a download in progress", async () => {
  const launcher = await fresh({ clock: T0 });
  await pauseClock(launcher);
  await launcher.boot({ status: { up_to_date: false, local_version: "0.9.3", remote_version: "0.9.4" } });
  await launcher.resolve(await launcher.waitForInvoke("download_update"), null);
  await launcher.settled();
  await progress(launcher, { percent: 37, done: 1.1e9, total: 2.9e9 });
  await launcher.page.clock.runFor(1000);
  await progress(launcher, { percent: 38, done: 1.124e9, total: 2.9e9 });
  await launcher.settled();
  const looks = await shown(launcher);
  assert.deepEqual(pick(looks, ["status", "percent", "barWidth", "detail", "buttons"]),
    { status: "Updating Pelko v0.9.3 to v0.9.4", percent: "38%", barWidth: "38%",
      detail: "1.1 GB of 2.9 GB · 24 MB/s · 1 min remaining", buttons: ["Updating…"] });
  await launcher.page.clock.runFor(1000); // the bar's width transition ends
  await launcher.screenshot("page-download-in-progress.png");
  assert.deepEqual(launcher.errors, []);
});
