// The start-up sequence: the order of its calls and reporting tags, each end state, the launcher's own
// update (with the 25-second limit on the fake clock), single flight, and the staleness of old sequences.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useHarness } = require("./support/harness");
const { T0, pages, pauseClock, shown, makeStale, pick } = require("./support/flow");

const shared = useHarness();
const fresh = pages(shared);

const REPAIR_HINT = "Automatic launcher updates need repair. Reinstall the launcher to restore them.";
const UP_TO_DATE = { up_to_date: true, local_version: "1.2.0", remote_version: "1.2.0" };

// The commands invoked so far, in order.
async function commands(launcher) {
  return (await launcher.log()).invocations.map((i) => i.cmd);
}

// Tags set on the error-reporting client, in order, as [name, value].
function tags(sentry) {
  return sentry.filter(([call]) => call === "setTag").map(([, name, value]) => [name, value]);
}

test("start-up calls come one after another, each after the previous one's answer, and tag the reports", async () => {
  const launcher = await fresh();
  const version = `v${shared.harness.meta.version}`;
  let log = await launcher.log();
  assert.deepEqual(log.invocations.map((i) => i.cmd), ["get_install_id"], "only the identity is asked first");
  assert.equal(log.versionQueries.length, 1);
  assert.ok(log.versionQueries[0] < log.invocations[0].id, "the version is queried before the identity");
  const [init, ...rest] = log.sentry;
  assert.equal(init[0], "init", "the client starts before anything else is reported");
  assert.deepEqual(Object.keys(init[1]), ["dsn", "environment"]);
  assert.match(init[1].dsn, /^https:\/\/([^/@]+@)?[^/@]+(\/.*)?$/);
  assert.equal(init[1].environment, "Production");
  assert.equal(init.length, 2);
  assert.deepEqual(rest, [["setTag", "launcher_version", version]]);

  const steps = [
    ["get_install_id", "3f1c-install", ["get_install_id", "get_settings"]],
    ["get_settings", { experimental: true }, ["get_install_id", "get_settings", "check_launcher_update"]],
    ["check_launcher_update", false,
      ["get_install_id", "get_settings", "check_launcher_update", "check_for_updates"]],
    ["check_for_updates", UP_TO_DATE,
      ["get_install_id", "get_settings", "check_launcher_update", "check_for_updates"]],
  ];
  for (const [cmd, answer, after] of steps) {
    await launcher.resolve(await launcher.waitForInvoke(cmd), answer);
    await launcher.settled();
    assert.deepEqual(await commands(launcher), after, `after ${cmd}`);
  }
  log = await launcher.log();
  assert.deepEqual(log.sentry.map(([call]) => call), ["init", "setTag", "setTag", "setTag"],
    "nothing is reported by the page itself");
  assert.deepEqual(tags(log.sentry),
    [["launcher_version", version], ["install_id", "3f1c-install"], ["experimental", "true"]]);
  const state = await launcher.state();
  assert.deepEqual(pick(state, ["launcherVersion", "experimental", "statusText", "_initPromise"]),
    { launcherVersion: version, experimental: true, statusText: "Up to date", _initPromise: null });
  assert.deepEqual(launcher.errors, []);
});

test("failed identity or settings queries are only logged: tags as far as known, the sequence goes on", async () => {
  const version = `v${shared.harness.meta.version}`;
  const cases = [
    ["settings false", { installId: "id-7", settings: { experimental: false } },
      [["launcher_version", version], ["install_id", "id-7"], ["experimental", "false"]], false],
    ["settings fail", { installId: "id-7", settings: { reject: "settings.json: invalid JSON" } },
      [["launcher_version", version], ["install_id", "id-7"], ["experimental", "false"]], false],
    ["identity fails", { installId: { reject: "identity store unavailable" }, settings: { experimental: true } },
      [["launcher_version", version], ["experimental", "true"]], true],
    ["both fail", { installId: { reject: "no id" }, settings: { reject: "no settings" } },
      [["launcher_version", version], ["experimental", "false"]], false],
  ];
  for (const [name, answers, want, experimental] of cases) {
    const launcher = await fresh();
    await launcher.boot({ ...answers, status: UP_TO_DATE });
    const log = await launcher.log();
    assert.deepEqual(tags(log.sentry), want, name);
    const state = await launcher.state();
    assert.deepEqual(pick(state, ["experimental", "statusText", "isChecking", "isError"]),
      { experimental, statusText: "Up to date", isChecking: false, isError: false }, name);
  }
});

test("a failed launcher version query leaves the version empty and the sequence goes on", async () => {
  const launcher = await fresh({ versionError: "app context unavailable" });
  await launcher.boot({ status: UP_TO_DATE });
  const state = await launcher.state();
  assert.deepEqual(pick(state, ["launcherVersion", "statusText", "isChecking", "canPlay", "_initPromise"]),
    { launcherVersion: "", statusText: "Up to date", isChecking: false, canPlay: true, _initPromise: null });
  assert.deepEqual(await commands(launcher),
    ["get_install_id", "get_settings", "check_launcher_update", "check_for_updates"]);
  assert.deepEqual(launcher.errors, []);
});

test("each end state of the sequence", async () => {
  const offline = "error sending request for url (https://cdn.pelko.game/stable/manifest.json)";
  const noBuild = "PLATFORM_BUILD_UNAVAILABLE: no build for linux-x86_64 on this channel";
  const installed = (v) => `Pelko v${v} is installed. Playing without update check.`;
  const cases = [
    { name: "up to date", status: UP_TO_DATE,
      want: { statusText: "Up to date", progress: 100, percentText: "", canPlay: true, canRetry: false, isError: false,
              isChecking: false, isDownloading: false, localVersion: "v1.2.0", remoteVersion: "v1.2.0",
              statusHint: "", playLabel: "Play" },
      taskbar: [{ status: "none", progress: 0 }], buttons: ["Play"], playDisabled: false },
    { name: "first install", status: { up_to_date: false, local_version: "none", remote_version: "0.9.4" },
      want: { statusText: "Downloading Pelko v0.9.4", playLabel: "Downloading…", isDownloading: true, canPlay: false,
              isChecking: false, localVersion: "", remoteVersion: "v0.9.4", isError: false },
      taskbar: [], buttons: ["Downloading…"], playDisabled: true },
    { name: "update", status: { up_to_date: false, local_version: "1", remote_version: "2" },
      want: { statusText: "Updating Pelko v1 to v2", playLabel: "Updating…", isDownloading: true, canPlay: false,
              localVersion: "v1", remoteVersion: "v2" },
      taskbar: [], buttons: ["Updating…"], playDisabled: true },
    { name: "failed check, installed", status: { reject: offline }, localInfo: { installed: true, version: "0.9.3" },
      want: { statusText: "No internet connection", isError: true, errorDetail: offline, canRetry: true, canPlay: true,
              isChecking: false, localVersion: "v0.9.3", statusHint: installed("0.9.3") },
      taskbar: [], buttons: ["Retry", "Play"], playDisabled: false },
    { name: "failed check, nothing installed", status: { reject: offline },
      localInfo: { installed: false, version: "" },
      want: { statusText: "No internet connection", isError: true, errorDetail: offline, canRetry: true,
              canPlay: false, localVersion: "", statusHint: "Check your connection and try again." },
      taskbar: [], buttons: ["Retry", "Play"], playDisabled: true },
    { name: "no build, installed", status: { reject: noBuild }, localInfo: { installed: true, version: "0.9.3" },
      want: { statusText: "No build available yet", isError: true, errorDetail: noBuild, canRetry: false,
              canPlay: true, statusHint: installed("0.9.3") },
      taskbar: [], buttons: ["Play"], playDisabled: false },
    { name: "no build, nothing installed", status: { reject: noBuild }, localInfo: { installed: false, version: "" },
      want: { statusText: "No build available yet", isError: true, canRetry: false, canPlay: false },
      hint: /^Join our <a class="hint-link" data-open-url="[^"]+">Discord<\/a> to hear when it is ready\.$/,
      taskbar: [], buttons: ["Play"], playDisabled: true },
    { name: "local info fails too", status: { reject: "HTTP status server error (503 Service Unavailable)" },
      localInfo: { reject: "install folder unreadable" },
      want: { statusText: "Update server error", isError: true, canRetry: true, canPlay: false,
              statusHint: "The server is having issues. Try again in a few minutes.",
              errorDetail: "HTTP status server error (503 Service Unavailable)" },
      taskbar: [], buttons: ["Retry", "Play"], playDisabled: true },
  ];
  for (const c of cases) {
    const launcher = await fresh();
    await launcher.boot({ status: c.status });
    if (c.localInfo) {
      const id = await launcher.waitForInvoke("local_info");
      if ("reject" in c.localInfo) await launcher.reject(id, c.localInfo.reject);
      else await launcher.resolve(id, c.localInfo);
      await launcher.settled();
    }
    const state = await launcher.state();
    assert.deepEqual(pick(state, Object.keys(c.want)), c.want, c.name);
    if (c.hint) assert.match(state.statusHint, c.hint, c.name);
    const log = await launcher.log();
    assert.deepEqual(log.taskbar, c.taskbar, `${c.name}: taskbar`);
    assert.equal(log.invocations.some((i) => i.cmd === "local_info"), !!c.localInfo, `${c.name}: fallback asked`);
    const looks = await shown(launcher);
    assert.deepEqual([looks.buttons, looks.playDisabled], [c.buttons, c.playDisabled], `${c.name}: buttons`);
    assert.equal(looks.status, c.want.statusText, `${c.name}: status line`);
    assert.deepEqual(launcher.errors, [], c.name);
  }
});

test("the installed version in the fallback hint stays text", async () => {
  const launcher = await fresh();
  await launcher.boot({ status: { reject: "error sending request" } });
  const version = '1.0<img src=x data-open-url="https://evil.example/">"\'&';
  await launcher.resolve(await launcher.waitForInvoke("local_info"), { installed: true, version });
  await launcher.settled();
  const state = await launcher.state();
  assert.equal(state.statusHint,
    "Pelko v1.0&lt;img src=x data-open-url=&quot;https://evil.example/&quot;&gt;&quot;&#39;&amp; is installed. " +
    "Playing without update check.");
  const looks = await shown(launcher);
  assert.equal(looks.hint, `Pelko v${version} is installed. Playing without update check.`);
  assert.equal(looks.hintElements, 0, "no element made from the version");
});

// The sequence up to the launcher check, answered with `check` ({ reject } fails it).
async function toLauncherCheck(launcher, check) {
  await launcher.boot({ launcherUpdate: check, stopAfter: "check_launcher_update" });
}

test("launcher self-update: an update found is applied; an answer means no restart, and it is offered later", async () => {
  const launcher = await fresh();
  await toLauncherCheck(launcher, true);
  let state = await launcher.state();
  assert.deepEqual(pick(state, ["statusText", "launcherUpdateAvailable", "isChecking"]),
    { statusText: "Updating launcher…", launcherUpdateAvailable: true, isChecking: true });
  assert.deepEqual((await commands(launcher)).slice(-1), ["apply_launcher_update"], "the game check waits");
  assert.deepEqual((await shown(launcher)).status, "Updating launcher…");

  await launcher.resolve(await launcher.waitForInvoke("apply_launcher_update"), null);
  await launcher.settled();
  assert.deepEqual((await commands(launcher)).slice(-1), ["check_for_updates"]);
  state = await launcher.state();
  assert.deepEqual(pick(state, ["statusText", "launcherUpdateAvailable", "isChecking"]),
    { statusText: "Updating launcher…", launcherUpdateAvailable: true, isChecking: true },
    "the status stays until the game check replaces it");

  await launcher.resolve(await launcher.waitForInvoke("check_for_updates"), UP_TO_DATE);
  await launcher.settled();
  state = await launcher.state();
  assert.deepEqual(pick(state, ["statusText", "launcherUpdateAvailable", "launcherRepairRequired", "canPlay"]),
    { statusText: "Up to date", launcherUpdateAvailable: true, launcherRepairRequired: false, canPlay: true });
  assert.deepEqual((await shown(launcher)).buttons, ["Update launcher", "Play"]);
});

test("launcher self-update failures: only a missing installation changes the page, and it outlasts the check", async () => {
  const notInstalled = "LAUNCHER_NOT_INSTALLED: the launcher is not running from an installation";
  const cases = [
    { name: "check fails: not installed", check: { reject: notInstalled },
      want: { launcherUpdateAvailable: false, launcherRepairRequired: true, statusHint: REPAIR_HINT },
      buttons: ["Repair launcher", "Play"] },
    { name: "apply fails: not installed", check: true, apply: { reject: notInstalled },
      want: { launcherUpdateAvailable: false, launcherRepairRequired: true, statusHint: REPAIR_HINT },
      buttons: ["Repair launcher", "Play"] },
    { name: "check fails otherwise", check: { reject: "[net: connect] could not reach the update server" },
      want: { launcherUpdateAvailable: false, launcherRepairRequired: false, statusHint: "" }, buttons: ["Play"] },
    { name: "apply fails otherwise", check: true, apply: { reject: "SHA256 mismatch for launcher" },
      want: { launcherUpdateAvailable: true, launcherRepairRequired: false, statusHint: "" },
      buttons: ["Update launcher", "Play"] },
    { name: "no update", check: false,
      want: { launcherUpdateAvailable: false, launcherRepairRequired: false, statusHint: "" }, buttons: ["Play"] },
  ];
  for (const c of cases) {
    const launcher = await fresh();
    await toLauncherCheck(launcher, c.check);
    if (c.apply) {
      await launcher.reject(await launcher.waitForInvoke("apply_launcher_update"), c.apply.reject);
      await launcher.settled();
    }
    const before = await launcher.state();
    assert.equal(before.statusText, c.apply ? "Updating launcher…" : "Checking for updates…", c.name);
    assert.deepEqual(pick(before, Object.keys(c.want)), c.want, `${c.name}: before the game check`);
    await launcher.resolve(await launcher.waitForInvoke("check_for_updates"), UP_TO_DATE);
    await launcher.settled();
    const after = await launcher.state();
    assert.deepEqual(pick(after, [...Object.keys(c.want), "statusText", "isError"]),
      { ...c.want, statusText: "Up to date", isError: false }, `${c.name}: after the game check`);
    assert.deepEqual((await shown(launcher)).buttons, c.buttons, c.name);
    assert.equal((await commands(launcher)).filter((cmd) => cmd === "apply_launcher_update").length,
      c.check === true ? 1 : 0, c.name);
  }
});

test("a hung launcher check: the game check starts at 25 s; a late answer only ever offers the update", async () => {
  const cases = [
    { name: "late true", late: true, want: { launcherUpdateAvailable: true } },
    { name: "late false", late: false, want: {} },
    { name: "late failure", late: { reject: "[net: timeout] launcher check" }, want: {} },
    { name: "late not installed", late: { reject: "LAUNCHER_NOT_INSTALLED: not installed" }, want: {} },
    { name: "late true of a stale sequence", late: true, stale: true, want: {} },
    { name: "late true before the game check answers", late: true, beforeGameCheck: true,
      want: { launcherUpdateAvailable: true } },
  ];
  for (const c of cases) {
    const launcher = await fresh({ clock: T0 });
    await pauseClock(launcher);
    await launcher.boot({ stopAfter: "get_settings" });
    const check = await launcher.waitForInvoke("check_launcher_update");
    await launcher.page.clock.runFor(24_900);
    await launcher.settled();
    assert.deepEqual((await commands(launcher)).slice(-1), ["check_launcher_update"], `${c.name}: at 24.9 s`);
    assert.equal((await launcher.state()).statusText, "Checking for updates…");
    await launcher.page.clock.runFor(100);
    await launcher.settled();
    assert.deepEqual((await commands(launcher)).slice(-1), ["check_for_updates"], `${c.name}: at 25 s`);
    const game = await launcher.waitForInvoke("check_for_updates");
    if (!c.beforeGameCheck) {
      await launcher.resolve(game, UP_TO_DATE);
      await launcher.settled();
    }
    if (c.stale) await makeStale(launcher);
    const before = await launcher.state();
    assert.equal(before.launcherUpdateAvailable, false, c.name);
    await launcher.page.clock.runFor(5_000); // the answer comes at 30 s
    if (c.late && typeof c.late === "object") await launcher.reject(check, c.late.reject);
    else await launcher.resolve(check, c.late);
    await launcher.settled();
    if (c.beforeGameCheck) {
      await launcher.resolve(game, UP_TO_DATE);
      await launcher.settled();
    }
    const after = await launcher.state();
    if (c.beforeGameCheck) {
      assert.deepEqual(pick(after, ["launcherUpdateAvailable", "statusText", "canPlay"]),
        { launcherUpdateAvailable: true, statusText: "Up to date", canPlay: true }, c.name);
    } else {
      assert.deepEqual(after, { ...before, ...c.want }, c.name);
    }
    assert.ok(!(await commands(launcher)).includes("apply_launcher_update"), `${c.name}: never applied`);
    if (c.want.launcherUpdateAvailable) {
      assert.deepEqual((await shown(launcher)).buttons, ["Update launcher", "Play"], c.name);
    }
  }
});

test("the 25-second timer firing after the launcher check has answered changes nothing", async () => {
  const launcher = await fresh({ clock: T0 });
  await pauseClock(launcher);
  await launcher.boot({ launcherUpdate: false, status: UP_TO_DATE });
  const before = await launcher.state();
  await launcher.page.clock.runFor(30_000);
  await launcher.settled();
  assert.deepEqual(await launcher.state(), before);
  assert.deepEqual((await commands(launcher)).slice(-1), ["check_for_updates"]);
  assert.deepEqual(launcher.errors, [], "the timer's failure is not left unhandled");
});

test("init joins the running sequence and keeps its generation; the promise clears at the end", async () => {
  const launcher = await fresh();
  const joined = await launcher.page.evaluate(() => {
    const data = document.body._x_dataStack[0];
    const first = data._initPromise;
    const again = data.init();
    const third = data.init();
    window.__settledInit = false;
    again.then(() => { window.__settledInit = true; });
    return { same: first === again && again === third, generation: data._initGeneration };
  });
  assert.deepEqual(joined, { same: true, generation: 1 });
  await launcher.boot({ status: UP_TO_DATE });
  const state = await launcher.state();
  assert.deepEqual(pick(state, ["_initGeneration", "_initPromise", "statusText"]),
    { _initGeneration: 1, _initPromise: null, statusText: "Up to date" });
  assert.equal(await launcher.page.evaluate(() => window.__settledInit), true);
  assert.deepEqual((await commands(launcher)).filter((cmd) => cmd === "get_install_id"), ["get_install_id"],
    "no second sequence ran");
});

test("a sequence made stale stops at the next answer, whatever it is", async () => {
  const notInstalled = { reject: "LAUNCHER_NOT_INSTALLED: not installed" };
  const id = ["get_install_id", "id-1"];
  const settings = ["get_settings", { experimental: false }];
  const failedCheck = ["check_for_updates", { reject: "error sending request" }];
  // The calls answered in turn; the last one after the generation moved on.
  const cases = [
    ["identity", [["get_install_id", "id-late"]]],
    ["identity fails", [["get_install_id", { reject: "no id" }]]],
    ["settings", [id, ["get_settings", { experimental: true }]]],
    ["settings fail", [id, ["get_settings", { reject: "no settings" }]]],
    ["launcher update found", [id, settings, ["check_launcher_update", true]]],
    ["launcher not installed", [id, settings, ["check_launcher_update", notInstalled]]],
    ["apply answers", [id, settings, ["check_launcher_update", true], ["apply_launcher_update", null]]],
    ["apply: not installed", [id, settings, ["check_launcher_update", true], ["apply_launcher_update", notInstalled]]],
    ["game check: up to date", [id, settings, ["check_launcher_update", false], ["check_for_updates", UP_TO_DATE]]],
    ["game check: out of date", [id, settings, ["check_launcher_update", false],
      ["check_for_updates", { up_to_date: false, local_version: "1.0.0", remote_version: "1.1.0" }]]],
    ["game check fails", [id, settings, ["check_launcher_update", false], failedCheck]],
    ["local info", [id, settings, ["check_launcher_update", false], failedCheck,
      ["local_info", { installed: true, version: "1.0.0" }]]],
    ["local info fails", [id, settings, ["check_launcher_update", false], failedCheck,
      ["local_info", { reject: "unreadable" }]]],
  ];
  for (const [name, answers] of cases) {
    const launcher = await fresh();
    let before = null;
    for (const [index, [cmd, answer]] of answers.entries()) {
      const pending = await launcher.waitForInvoke(cmd);
      if (index === answers.length - 1) {
        await makeStale(launcher);
        before = { state: await launcher.state(), log: await launcher.log() };
      }
      if (answer && typeof answer === "object" && "reject" in answer) await launcher.reject(pending, answer.reject);
      else await launcher.resolve(pending, answer);
      await launcher.settled();
    }
    const after = { state: await launcher.state(), log: await launcher.log() };
    assert.deepEqual(after.state, before.state, name);
    assert.deepEqual(after.log.invocations.map((i) => i.cmd), answers.map(([cmd]) => cmd), `${name}: nothing follows`);
    assert.deepEqual(after.log.sentry, before.log.sentry, `${name}: no tag`);
    assert.deepEqual([after.log.taskbar, after.log.subscriptions], [[], []], name);
  }
});

test("an old sequence that ends never clears a newer sequence's promise", async () => {
  const launcher = await fresh();
  await launcher.boot({ stopAfter: "check_launcher_update" });
  const old = await launcher.waitForInvoke("check_for_updates");
  // As the switch does: the old sequence becomes stale and its promise is let go before the new one starts.
  await launcher.page.evaluate(() => {
    const data = document.body._x_dataStack[0];
    data._initGeneration++;
    data._initPromise = null;
    data.init();
  });
  await launcher.resolve(old, UP_TO_DATE);
  await launcher.settled();
  let state = await launcher.state();
  assert.deepEqual(pick(state, ["_initGeneration", "_initPromise", "statusText"]),
    { _initGeneration: 3, _initPromise: "pending", statusText: "Checking for updates…" });
  await launcher.boot({ status: { up_to_date: true, local_version: "2.0.0", remote_version: "2.0.0" } });
  state = await launcher.state();
  assert.deepEqual(pick(state, ["_initPromise", "statusText", "localVersion"]),
    { _initPromise: null, statusText: "Up to date", localVersion: "v2.0.0" });
});
