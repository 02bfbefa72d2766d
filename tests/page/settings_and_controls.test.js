// What the user starts on the page besides the Experimental switch: Retry, the manual launcher update, the
// launcher repair, Play, the two views, and the window's own controls and hint links.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useHarness } = require("./support/harness");
const { withPage, rendered, commandsSince, invocationCount, isShown, shownButtons, clickButton } = require("./support/controls");

const shared = useHarness();

const UP_TO_DATE = { up_to_date: true, local_version: "1.0.0", remote_version: "1.0.0" };
const OUT_OF_DATE = { up_to_date: false, local_version: "1.0.0", remote_version: "1.1.0" };
const OFFLINE = "error sending request for url (https://cdn.pelko.game/stable/manifest.json): connection refused";
const NOT_INSTALLED = "LAUNCHER_NOT_INSTALLED: the launcher was not installed by its installer";
const REPAIR_HINT = "Automatic launcher updates need repair. Reinstall the launcher to restore them.";
const BLOCKED_HINT = "Smart App Control or a company policy stopped Pelko from starting. On your own PC, open Windows Security, then App & browser control, then Smart App Control settings, turn it off and press Play again.";
const openable = (suffix) => {
  const address = shared.harness.meta.openable.find((a) => a.endsWith(suffix));
  assert.ok(address, suffix);
  return address;
};

async function hintText(l) {
  await rendered(l);
  return l.page.evaluate(() => document.querySelector(".status-hint").textContent);
}

// A failed check; `installed` answers the fallback's local_info.
async function bootFailedCheck(l, { text = OFFLINE, installed = false } = {}) {
  await l.boot({ status: { reject: text } });
  await l.resolve(await l.waitForInvoke("local_info"), { installed, version: installed ? "1.0.0" : "" });
  await l.settled();
}

// A download that runs (download_update answered).
async function bootDownloading(l) {
  await l.boot({ status: OUT_OF_DATE });
  await l.resolve(await l.waitForInvoke("download_update"), null);
  await l.settled();
}

test("Retry is refused while a check or a download runs", async () => {
  const situations = [
    ["the launcher check", (l) => l.boot({ stopAfter: "get_settings" })],
    ["the game check", (l) => l.boot({ stopAfter: "check_launcher_update" })],
    ["the download start", (l) => l.boot({ status: OUT_OF_DATE })],
    ["the download", bootDownloading],
  ];
  for (const [name, reach] of situations) {
    await withPage(shared, {}, async (l) => {
      await reach(l);
      await l.set({ canRetry: true }); // shows the button, which the page hides in these states
      const before = await l.state();
      const from = await invocationCount(l);
      await clickButton(l, "Retry");
      assert.deepEqual(await commandsSince(l, from), [], name);
      assert.deepEqual(await l.state(), before, name);
    });
  }
});

test("Retry after a failure resets the status and Play, then runs the sequence once", async () => {
  const failures = [
    ["a failed check", (l) => bootFailedCheck(l)],
    ["a failed check with the game installed", (l) => bootFailedCheck(l, { installed: true })],
    ["a failed download", async (l) => {
      await bootDownloading(l);
      await l.emit("download:error", "SHA256 mismatch for Pelko.pck");
      await l.settled();
    }],
    ["a refused download start", async (l) => {
      await l.boot({ status: OUT_OF_DATE });
      await l.reject(await l.waitForInvoke("download_update"), "UPDATE_ALREADY_RUNNING: an update is already in progress");
      await l.settled();
    }],
  ];
  for (const [name, fail] of failures) {
    await withPage(shared, {}, async (l) => {
      await fail(l);
      assert.equal((await l.state()).canRetry, true, name);
      const from = await invocationCount(l);
      await l.page.dblclick(".btn-retry:text-is('Retry')");
      await l.settled();
      const s = await l.state();
      assert.deepEqual([s.statusText, s.canPlay, s.canRetry, s.playLabel, s.isError, s.isChecking],
        ["Checking for updates…", false, false, "Play", false, true], name);
      const play = await l.page.evaluate(() => [document.querySelector(".btn-play").disabled,
        document.querySelector(".btn-play").textContent]);
      assert.deepEqual(play, [true, "Play"], name);
      assert.deepEqual(await shownButtons(l), ["Play"], name);
      await l.boot({ status: UP_TO_DATE });
      assert.deepEqual(await commandsSince(l, from),
        ["get_install_id", "get_settings", "check_launcher_update", "check_for_updates"], `${name}: one sequence`);
      assert.equal((await l.state()).statusText, "Up to date", name);
    });
  }
});

// The sequence finds a launcher update whose automatic apply answers (no restart), then `status`.
async function bootWithLauncherUpdate(l, seen) {
  await l.boot({ launcherUpdate: true, stopAfter: "check_launcher_update" });
  const apply = await l.waitForInvoke("apply_launcher_update");
  seen.push(await shownButtons(l));
  await l.resolve(apply, null);
  await l.waitForInvoke("check_for_updates");
  seen.push(await shownButtons(l));
}

test("Update launcher shows only once the page is neither checking nor downloading", async () => {
  await withPage(shared, {}, async (l) => {
    const seen = [];
    await bootWithLauncherUpdate(l, seen);
    await l.resolve(await l.waitForInvoke("check_for_updates"), UP_TO_DATE);
    await l.settled();
    seen.push(await shownButtons(l));
    assert.deepEqual(seen, [["Play"], ["Play"], ["Update launcher", "Play"]]);
  });
  await withPage(shared, {}, async (l) => {
    const seen = [];
    await bootWithLauncherUpdate(l, seen);
    await l.resolve(await l.waitForInvoke("check_for_updates"), OUT_OF_DATE);
    await l.resolve(await l.waitForInvoke("download_update"), null);
    await l.settled();
    seen.push(await shownButtons(l));
    await l.emit("download:complete", null);
    await l.settled();
    seen.push(await shownButtons(l));
    assert.deepEqual(seen, [["Play"], ["Play"], ["Updating…"], ["Update launcher", "Play"]]);
  });
});

test("the manual launcher update: one apply per double click, then the answer decides", async () => {
  const outcomes = [
    { name: "answered without a restart", answer: (l, id) => l.resolve(id, null),
      buttons: ["Play"], hint: "", available: false, repair: false },
    { name: "not installed by the installer", answer: (l, id) => l.reject(id, NOT_INSTALLED),
      buttons: ["Repair launcher", "Play"], hint: REPAIR_HINT, available: false, repair: true },
    { name: "failed otherwise", answer: (l, id) => l.reject(id, "launcher update feed unreachable: timed out"),
      buttons: ["Update launcher", "Play"], hint: "", available: true, repair: false },
  ];
  for (const row of outcomes) {
    await withPage(shared, {}, async (l) => {
      await bootWithLauncherUpdate(l, []);
      await l.resolve(await l.waitForInvoke("check_for_updates"), UP_TO_DATE);
      await l.settled();
      const from = await invocationCount(l);
      // Both clicks reach the same button before any re-render: once hidden, the button's place goes to Play.
      await l.page.evaluate(() => {
        const button = [...document.querySelectorAll(".btn-retry")].find((b) => b.textContent.trim() === "Update launcher");
        button.click();
        button.click();
      });
      await l.settled();
      assert.deepEqual(await commandsSince(l, from), ["apply_launcher_update"], row.name);
      let s = await l.state();
      assert.deepEqual([s.statusText, s.isApplyingLauncherUpdate], ["Updating launcher…", true], row.name);
      assert.deepEqual(await shownButtons(l), ["Play"], `${row.name}: hidden while applying`);
      await row.answer(l, await l.waitForInvoke("apply_launcher_update"));
      await l.settled();
      s = await l.state();
      assert.deepEqual([s.statusText, s.isApplyingLauncherUpdate, s.launcherUpdateAvailable, s.launcherRepairRequired],
        ["Up to date", false, row.available, row.repair], row.name);
      assert.deepEqual(await shownButtons(l), row.buttons, row.name);
      assert.equal(await hintText(l), row.hint, row.name);
      assert.equal(s.canPlay, true, `${row.name}: never blocks play`);
    });
  }
});

test("Repair launcher opens the installer for the platform, or says where to get it", async () => {
  const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0";
  const rows = [
    { name: "Chromium's own user agent", open: {}, opened: [openable("/launcher/Pelko-Linux-x86_64.AppImage")] },
    { name: "a Linux user agent", open: { userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36" },
      opened: [openable("/launcher/Pelko-Linux-x86_64.AppImage")] },
    { name: "a Windows user agent", open: { userAgent: WINDOWS_UA },
      opened: [openable("/launcher/Pelko-Windows-x86_64.exe")] },
    { name: "an opener that refuses", open: { openable: [] }, opened: [],
      hint: "Could not open the installer. Download the latest launcher from pelko.game." },
  ];
  for (const row of rows) {
    await withPage(shared, row.open, async (l) => {
      await l.boot({ launcherUpdate: { reject: NOT_INSTALLED } });
      assert.deepEqual(await shownButtons(l), ["Repair launcher", "Play"], row.name);
      const before = await l.state();
      await clickButton(l, "Repair launcher");
      assert.deepEqual((await l.log()).opened, row.opened, row.name);
      const hint = row.hint ?? REPAIR_HINT;
      assert.deepEqual(await l.state(), { ...before, statusHint: hint }, row.name);
      assert.equal(await hintText(l), hint, row.name);
    });
  }
});

// Records every write of these fields, in order, with the number of invocations made by then. The template
// library calls a field's setter itself, bypassing its reactive wrapper, so each write goes on through the
// wrapper with the accessor lifted, which keeps the bindings live.
function recordWrites(l, fields) {
  return l.page.evaluate((names) => {
    const reactive = document.body._x_dataStack[0];
    const raw = window.Alpine.raw(reactive);
    window.__writes = [];
    const watch = (name) => {
      const value = raw[name];
      Object.defineProperty(raw, name, {
        configurable: true, enumerable: true, get: () => value,
        set: (v) => {
          window.__writes.push([name, v, window.__PELKO_STUB__.invocations.length]);
          delete raw[name];
          reactive[name] = v;
          watch(name);
        },
      });
    };
    names.forEach(watch);
  }, fields);
}

const PLAY_FIELDS = ["canPlay", "playLabel", "statusText", "statusHint", "isError", "errorDetail", "canRetry"];

test("Play: launching, then either the launcher ends or the failure shows and Play is back", async () => {
  const starts = [
    ["up to date", (l) => l.boot({ status: UP_TO_DATE })],
    ["a failed check with the game installed", (l) => bootFailedCheck(l, { installed: true })],
  ];
  const results = [
    { name: "a missing executable", text: "Game executable not found at /x/<b>y</b>", title: "Launch failed" },
    { name: "an application-control refusal",
      text: "failed to start the game: An Application Control policy has blocked this file. (os error 4551)",
      title: "Windows blocked Pelko", hint: BLOCKED_HINT },
    { name: "a launch that succeeds" },
  ];
  for (const [startName, start] of starts) {
    for (const row of results) {
      const name = `${startName}, ${row.name}`;
      await withPage(shared, {}, async (l) => {
        await start(l);
        const before = await l.state();
        const from = await invocationCount(l);
        await recordWrites(l, PLAY_FIELDS);
        await clickButton(l, "Play");
        const id = await l.waitForInvoke("launch_game");
        assert.deepEqual(await commandsSince(l, from), ["launch_game"], name);
        assert.deepEqual(await l.page.evaluate(() => window.__writes), [
          ["canPlay", false, from], ["playLabel", "Launching…", from], ["statusText", "Starting Pelko…", from],
          ["statusHint", "", from]], `${name}: launching, before the launch is asked for`);
        await rendered(l);
        assert.deepEqual(await l.page.evaluate(() => [document.querySelector(".btn-play").disabled,
          document.querySelector(".btn-play").textContent, document.querySelector(".status-text").textContent]),
          [true, "Launching…", "Starting Pelko…"], name);
        if (!row.text) {
          await l.resolve(id, null);
          await l.settled();
          assert.equal((await l.page.evaluate(() => window.__writes)).length, 4, `${name}: nothing more changes`);
          return;
        }
        await l.reject(id, row.text);
        await l.settled();
        await rendered(l);
        const writes = (await l.page.evaluate(() => window.__writes)).slice(4).map(([field]) => field);
        assert.deepEqual(writes, ["isError", "statusText", "statusHint", "canPlay", "playLabel"], name);
        const s = await l.state();
        assert.deepEqual([s.isError, s.statusText, s.canPlay, s.playLabel, s.errorDetail, s.canRetry],
          [true, row.title, true, "Play", before.errorDetail, before.canRetry], name);
        const shown = await l.page.evaluate(() => {
          const hint = document.querySelector(".status-hint");
          const play = document.querySelector(".btn-play");
          return { hint: hint.textContent, elements: hint.children.length, disabled: play.disabled, label: play.textContent,
                   error: document.querySelector(".status-text").classList.contains("error") };
        });
        assert.deepEqual(shown, { hint: row.hint ?? row.text, elements: 0, disabled: false, label: "Play", error: true }, name);
      });
    }
  }
});

test("the gear and back buttons switch the views while a check goes on", async () => {
  await withPage(shared, {}, async (l) => {
    await l.boot({ stopAfter: "check_launcher_update" });
    const from = await invocationCount(l);
    const views = async () => ({ view: (await l.state()).view, main: await isShown(l, ".launcher:nth-of-type(2)"),
      settings: await isShown(l, ".launcher:nth-of-type(3)"), gear: await isShown(l, ".titlebar-gear") });
    const mainView = { view: "main", main: true, settings: false, gear: true };
    assert.deepEqual(await views(), mainView);
    await l.page.click(".titlebar-gear");
    await l.settled();
    assert.deepEqual(await views(), { view: "settings", main: false, settings: true, gear: false });
    await l.resolve(await l.waitForInvoke("check_for_updates"), UP_TO_DATE);
    await l.settled();
    const s = await l.state();
    assert.deepEqual([s.statusText, s.isChecking, s.canPlay, s.view], ["Up to date", false, true, "settings"]);
    await l.page.click(".settings-back");
    await l.settled();
    assert.deepEqual(await views(), mainView);
    assert.equal(await l.page.textContent(".status-text"), "Up to date");
    assert.deepEqual(await commandsSince(l, from), [], "the views call nothing");
  });
});

test("a right click anywhere asks for no context menu", async () => {
  await withPage(shared, {}, async (l) => {
    await l.page.evaluate(() => {
      window.__menus = [];
      window.addEventListener("contextmenu", (e) => window.__menus.push(e.defaultPrevented));
    });
    const places = [".titlebar", ".titlebar-gear", ".titlebar-min", ".game-title", ".status-text", ".game-logo"];
    for (const place of places) await l.page.click(place, { button: "right" });
    await l.page.click(".titlebar-gear");
    for (const place of [".settings-back", ".setting-row"]) await l.page.click(place, { button: "right" });
    assert.deepEqual(await l.page.evaluate(() => window.__menus), Array(places.length + 2).fill(true));
    assert.deepEqual((await l.log()).windowLog, [], "no drag, close or minimise from right presses");
  });
});

test("close and minimise call the window", async () => {
  await withPage(shared, {}, async (l) => {
    await l.page.click(".titlebar-min");
    await l.page.click(".titlebar-close");
    await l.settled();
    assert.deepEqual((await l.log()).windowLog, ["minimize", "close"]);
  });
});

// A point of the title bar where the bar itself is the element hit, or the centre of `selector`.
function pointOf(l, selector) {
  return l.page.evaluate((s) => {
    if (s !== ".titlebar") {
      const r = document.querySelector(s).getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }
    const bar = document.querySelector(".titlebar");
    const r = bar.getBoundingClientRect();
    for (let x = r.x + 2; x < r.right; x += 4) {
      if (document.elementFromPoint(x, r.y + r.height / 2) === bar) return { x, y: r.y + r.height / 2 };
    }
    return null;
  }, selector);
}

test("dragging starts only on a primary press on the bare title bar", async () => {
  const presses = [
    [".titlebar", "left", ["startDragging"], "DIV"],
    [".titlebar", "right", [], "DIV"],
    [".titlebar", "middle", [], "DIV"],
    [".titlebar-min", "left", [], "BUTTON"],
    [".titlebar-close", "left", [], "BUTTON"],
    [".titlebar-gear svg", "left", [], "svg"],
    [".status-text", "left", [], "SPAN"],
  ];
  for (const [selector, button, drags, hit] of presses) {
    await withPage(shared, {}, async (l) => {
      const point = await pointOf(l, selector);
      assert.ok(point, `${selector}: a point to press`);
      await l.page.evaluate(() => document.addEventListener("mousedown", (e) => { window.__hit = e.target.tagName; },
        { capture: true }));
      await l.page.mouse.move(point.x, point.y);
      await l.page.mouse.down({ button });
      await l.settled();
      assert.equal(await l.page.evaluate(() => window.__hit), hit, `${selector}: the press lands there`);
      assert.deepEqual((await l.log()).windowLog.filter((w) => w === "startDragging"), drags, `${selector} ${button}`);
      await l.page.mouse.up({ button });
    });
  }
});

test("a click on a link in the hint opens its address in place of navigating", async () => {
  const discord = openable("/discord");
  const links = [
    { name: "the link itself", markup: `<a class="hint-link" data-open-url="${discord}">Discord</a>`,
      click: "[data-open-url]", opened: [discord] },
    { name: "an element inside a link with an address of its own",
      markup: `<a class="hint-link" href="/elsewhere" data-open-url="${discord}"><span class="inner">Discord</span></a>`,
      click: ".inner", opened: [discord] },
    { name: "an address the opener refuses",
      markup: `<a class="hint-link" href="/elsewhere" data-open-url="https://example.invalid/x">here</a>`,
      click: "[data-open-url]", opened: [] },
    { name: "an allowed address on an opener that refuses all", open: { openable: [] },
      markup: `<a class="hint-link" href="/elsewhere" data-open-url="${discord}">Discord</a>`,
      click: "[data-open-url]", opened: [] },
  ];
  for (const row of links) {
    await withPage(shared, row.open ?? {}, async (l) => {
      await l.boot({ status: UP_TO_DATE });
      await l.set({ statusHint: row.markup });
      const before = { state: await l.state(), url: l.page.url(), requests: l.requests.length };
      await l.page.evaluate(() => window.addEventListener("click", (e) => { window.__prevented = e.defaultPrevented; }));
      await l.page.click(`.status-hint ${row.click}`);
      await l.settled();
      assert.deepEqual((await l.log()).opened, row.opened, row.name);
      assert.equal(await l.page.evaluate(() => window.__prevented), true, `${row.name}: the page does not navigate`);
      assert.equal(await l.page.evaluate(() => location.href), before.url, row.name);
      assert.deepEqual(l.requests.slice(before.requests), [], row.name);
      assert.deepEqual(await l.state(), before.state, `${row.name}: nothing else changes`);
      assert.deepEqual((await l.log()).windowLog, [], row.name);
    });
  }
});

test("the community link of a check with no build opens the invite", async () => {
  await withPage(shared, {}, async (l) => {
    await bootFailedCheck(l, { text: "PLATFORM_BUILD_UNAVAILABLE: no build for linux-x86_64 on stable" });
    assert.deepEqual(await shownButtons(l), ["Play"], "no Retry when no build exists");
    await l.page.click(".status-hint [data-open-url]");
    await l.settled();
    assert.deepEqual((await l.log()).opened, [openable("/discord")]);
    assert.equal(await l.page.evaluate(() => location.pathname), "/index.html");
  });
});
