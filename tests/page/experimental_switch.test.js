// The Experimental switch of the settings view: whatever the install being left is doing ends first, the
// setting is saved (or refused), and the selected install gets a new start-up sequence.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useHarness } = require("./support/harness");
const { withPage, commandsSince, invocationCount, liveListeners } = require("./support/controls");

const shared = useHarness();

const UP_TO_DATE = { up_to_date: true, local_version: "1.0.0", remote_version: "1.0.0" };
const OUT_OF_DATE = { up_to_date: false, local_version: "1.0.0", remote_version: "1.1.0" };
const OTHER_INSTALL = { up_to_date: true, local_version: "2.0.0-exp", remote_version: "2.0.0-exp" };
const NEW_SEQUENCE = ["get_install_id", "get_settings", "check_launcher_update", "check_for_updates"];
const progressEvent = (percent) =>
  ({ phase: "downloading", percent, bytes_done: percent * 10_000_000, bytes_total: 1_000_000_000, file: "Pelko.pck" });

// Two presses in quick succession, from the main view through the gear.
async function pressTwice(launcher) {
  if ((await launcher.state()).view === "main") await launcher.page.click(".titlebar-gear");
  await launcher.page.dblclick(".setting-row");
  await launcher.settled();
}

function switchLooksOn(launcher) {
  return launcher.page.evaluate(() => ({
    aria: document.querySelector(".setting-row").getAttribute("aria-checked"),
    on: document.querySelector(".switch").classList.contains("on"),
  }));
}

async function experimentalTags(launcher) {
  return (await launcher.log()).sentry.filter(([name, tag]) => name === "setTag" && tag === "experimental").map((c) => c[2]);
}

// Each situation brings the page to the moment of the press (`before`), then drives the switch to its end
// (`after`, from the press on). The checks common to all rows follow the table.
const SITUATIONS = [
  {
    name: "idle and up to date: a third press during the new sequence is ignored too",
    async before(l) { await l.boot({ status: UP_TO_DATE }); },
    async after(l) {
      await l.resolve(await l.waitForInvoke("set_experimental"), { experimental: true });
      await l.settled();
      assert.deepEqual(await experimentalTags(l), ["false", "true"], "the saved setting is tagged at once");
      await l.waitForInvoke("get_install_id");
      await l.page.click(".setting-row");
      await l.settled();
      await l.boot({ settings: { experimental: true }, status: OTHER_INSTALL });
    },
    calls: ["set_experimental", ...NEW_SEQUENCE],
    experimental: true,
  },
  ...["download:cancelled", "download:complete", "download:error"].map((end) => ({
    name: `during a download that ends with ${end}`,
    async before(l) {
      await l.boot({ status: OUT_OF_DATE });
      await l.resolve(await l.waitForInvoke("download_update"), null);
      await l.emit("download:progress", progressEvent(40));
      await l.settled();
    },
    async after(l) {
      await l.waitForInvoke("cancel_update");
      assert.ok(!(await commandsSince(l, 0)).includes("set_experimental"), "the setting waits until the download has ended");
      const frozen = await l.state();
      await l.emit("download:progress", progressEvent(80));
      await l.emit(end, end === "download:error" ? "SHA256 mismatch for Pelko.pck" : null);
      await l.settled();
      assert.deepEqual(await l.state(), frozen, "the old download's events change nothing");
      assert.deepEqual(await liveListeners(l), {}, "the old run's subscriptions ended with it");
      await l.resolve(await l.waitForInvoke("cancel_update"), null);
      await l.settled();
      const taskbar = (await l.log()).taskbar;
      assert.deepEqual(taskbar.at(-1), { status: "none", progress: 0 });
      assert.ok(!taskbar.some((t) => t.status === "error" || t.progress === 80), JSON.stringify(taskbar));
      assert.equal((await l.state()).isDownloading, false);
      await l.resolve(await l.waitForInvoke("set_experimental"), { experimental: true });
      await l.boot({ settings: { experimental: true }, status: OTHER_INSTALL });
    },
    calls: ["cancel_update", "set_experimental", ...NEW_SEQUENCE],
    experimental: true,
  })),
  ...[["resolved out of date", (l, id) => l.resolve(id, { ...OUT_OF_DATE, remote_version: "9.9.9" })],
      ["rejected", (l, id) => l.reject(id, "error sending request for url (https://cdn.pelko.game/x)")]]
    .flatMap(([how, answer]) => ["before", "after"].map((when) => ({
      name: `during the check, whose late answer (${how}) comes ${when} the new one`,
      async before(l) { await l.boot({ status: UP_TO_DATE, stopAfter: "check_launcher_update" }); },
      async after(l) {
        const oldCheck = (await l.log()).invocations.find((i) => i.cmd === "check_for_updates").id;
        await l.resolve(await l.waitForInvoke("set_experimental"), { experimental: true });
        if (when === "before") {
          await answer(l, oldCheck);
          await l.settled();
          const s = await l.state();
          assert.deepEqual([s.statusText, s.isChecking, s.remoteVersion, s.isError], ["Checking for updates…", true, "", false]);
        }
        // The old check is still pending here in the second case, so the new one is answered by its id.
        await l.boot({ settings: { experimental: true }, stopAfter: "check_launcher_update" });
        await l.page.waitForFunction((old) => window.__PELKO_STUB__.invocations.some(
          (i) => i.cmd === "check_for_updates" && i.id !== old), oldCheck);
        const newCheck = (await l.log()).invocations.findLast((i) => i.cmd === "check_for_updates").id;
        await l.resolve(newCheck, OTHER_INSTALL);
        await l.settled();
        if (when === "after") {
          await answer(l, oldCheck);
          await l.settled();
        }
        assert.deepEqual((await l.log()).subscriptions, [], "no download of the old install");
      },
      calls: ["set_experimental", ...NEW_SEQUENCE],
      experimental: true,
    }))),
  ...[0, 2].map((released) => ({
    name: `while the download subscriptions are made, ${released} of 4 done`,
    open: { holdListens: true },
    async before(l) {
      await l.boot({ status: OUT_OF_DATE });
      for (let i = 0; i < released; i++) await l.releaseListen();
    },
    async after(l) {
      await l.waitForInvoke("cancel_update");
      const events = [];
      for (let i = released; i < 4; i++) events.push(await l.releaseListen());
      assert.deepEqual(events, ["download:progress", "download:complete", "download:error", "download:cancelled"].slice(released));
      assert.deepEqual(await liveListeners(l), {}, "the subscriptions of the abandoned start ended");
      await l.resolve(await l.waitForInvoke("cancel_update"), null);
      await l.resolve(await l.waitForInvoke("set_experimental"), { experimental: true });
      await l.boot({ settings: { experimental: true }, status: OTHER_INSTALL });
    },
    calls: ["cancel_update", "set_experimental", ...NEW_SEQUENCE],
    experimental: true,
  })),
  {
    name: "refused: the switch keeps its position and the same install is checked again",
    async before(l) { await l.boot({ status: UP_TO_DATE }); },
    async after(l) {
      await l.reject(await l.waitForInvoke("set_experimental"),
        "SETTINGS_WRITE_FAILED: could not save settings.json: Read-only file system (os error 30)");
      await l.settled();
      assert.deepEqual(await experimentalTags(l), ["false"]);
      await l.boot({ status: UP_TO_DATE });
      const s = await l.state();
      assert.deepEqual([s.isError, s.statusHint, s.statusText], [false, "", "Up to date"]);
    },
    calls: ["set_experimental", ...NEW_SEQUENCE],
    experimental: false,
  },
  {
    name: "from on to off",
    async before(l) { await l.boot({ settings: { experimental: true }, status: OTHER_INSTALL }); },
    async after(l) {
      await l.resolve(await l.waitForInvoke("set_experimental"), { experimental: false });
      await l.settled();
      assert.deepEqual(await experimentalTags(l), ["true", "false"]);
      await l.boot({ status: UP_TO_DATE });
    },
    calls: ["set_experimental", ...NEW_SEQUENCE],
    experimental: false,
  },
];

test("the Experimental switch in each situation", async () => {
  for (const row of SITUATIONS) {
    await withPage(shared, row.open ?? {}, async (l) => {
      await row.before(l);
      const was = (await l.state()).experimental;
      const from = await invocationCount(l);
      await pressTwice(l);
      assert.equal((await l.state())._switching, true, row.name);
      await row.after(l);
      await l.settled();

      const invocations = (await l.log()).invocations;
      assert.deepEqual(invocations.slice(from).map((i) => i.cmd), row.calls, row.name);
      const sets = invocations.filter((i) => i.cmd === "set_experimental");
      assert.deepEqual(sets.map((i) => i.args), [{ experimental: !was }], `${row.name}: one save of the opposite`);
      assert.equal(invocations.filter((i) => i.cmd === "download_update").length,
        row.calls.includes("cancel_update") && !row.open?.holdListens ? 1 : 0, `${row.name}: no download of the old start`);
      const s = await l.state();
      assert.equal(s._switching, false, row.name);
      assert.equal(s.experimental, row.experimental, row.name);
      assert.deepEqual(await switchLooksOn(l), { aria: String(row.experimental), on: row.experimental }, row.name);
      assert.equal(s._initPromise, null, `${row.name}: the new sequence ended`);
      assert.equal(s.statusText, "Up to date", row.name);
      assert.deepEqual(await liveListeners(l), {}, row.name);
    });
  }
});
