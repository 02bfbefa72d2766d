// The recording stand-in for the native bridge: the same shape as the shell's, driven by the tests.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useHarness } = require("./support/harness");

const shared = useHarness({ page: true });

test("it has the bridge's shape and answers the app queries like the shell", async () => {
  const shape = await shared.launcher.page.evaluate(async () => {
    const b = window.__PELKO__;
    return [Object.keys(b).sort(), Object.keys(b.window).sort(), Object.isFrozen(b), await b.app.getVersion(),
            await b.app.getName()];
  });
  assert.deepEqual(shape, [["app", "core", "event", "opener", "window"],
    ["close", "minimize", "setProgressBar", "startDragging"], true, shared.harness.meta.version, shared.harness.meta.name]);
});

test("invokes wait for the test, which resolves them with JSON or rejects them with a text", async () => {
  const before = (await shared.launcher.log()).invocations.length; // the page's own start-up calls
  await shared.launcher.page.evaluate(() => {
    window.__answers = [];
    const c = window.__PELKO__.core;
    c.invoke("get_settings").then((v) => __answers.push(["ok", v]));
    c.invoke("set_experimental", { experimental: true }).catch((e) => __answers.push([typeof e, e]));
  });
  const first = await shared.launcher.waitForInvoke("get_settings");
  const second = await shared.launcher.waitForInvoke("set_experimental");
  await shared.launcher.resolve(first, { experimental: false });
  await shared.launcher.reject(second, "settings file is read-only");
  const answers = await shared.launcher.page.evaluate(() => window.__answers);
  assert.deepEqual(answers, [["ok", { experimental: false }], ["string", "settings file is read-only"]]);
  const { invocations } = await shared.launcher.log();
  assert.deepEqual(invocations.slice(before).map((i) => [i.cmd, i.args, i.settled]),
    [["get_settings", {}, "resolved"], ["set_experimental", { experimental: true }, "rejected"]]);
});

test("events reach their listeners until they unlisten", async () => {
  await shared.launcher.page.evaluate(async () => {
    window.__events = [];
    window.__unlisten = await window.__PELKO__.event.listen("download:progress", (e) => __events.push(e));
  });
  await shared.launcher.emit("download:progress", { percent: 5 });
  await shared.launcher.emit("download:complete", null);
  await shared.launcher.page.evaluate(() => window.__unlisten());
  await shared.launcher.emit("download:progress", { percent: 6 });
  assert.deepEqual(await shared.launcher.page.evaluate(() => window.__events),
    [{ event: "download:progress", payload: { percent: 5 } }]);
  assert.deepEqual((await shared.launcher.log()).subscriptions,
    [["listen", "download:progress"], ["unlisten", "download:progress"]]);
});

test("window operations, taskbar calls and opened addresses are logged; other addresses are refused", async () => {
  const refused = await shared.launcher.page.evaluate(async (openable) => {
    const b = window.__PELKO__;
    await b.window.minimize();
    await b.window.startDragging();
    await b.window.setProgressBar({ status: "normal", progress: 42 });
    await b.window.close();
    for (const url of openable) await b.opener.openUrl(url);
    try { await b.opener.openUrl("https://pelko.game/"); return "opened"; } catch (e) { return e; }
  }, shared.harness.meta.openable);
  assert.equal(refused, "opener.openUrl not allowed on window main");
  const log = await shared.launcher.log();
  assert.deepEqual(log.windowLog, ["minimize", "startDragging", "close"]);
  assert.deepEqual(log.taskbar, [{ status: "normal", progress: 42 }]);
  assert.deepEqual(log.opened, shared.harness.meta.openable);
  assert.deepEqual(log.sentry[0], ["init", { dsn: "https://page@errors.pelko.game/2", environment: "Production" }],
    "the recorder stands in for the error-reporting client");
});
