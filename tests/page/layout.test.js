// The page's markup and style in the 480 x 280 window: what shows in each state, and screenshots of the
// looks for review (written to the build's artifacts folder).
"use strict";

const { test, beforeEach } = require("node:test");
const assert = require("node:assert/strict");
const { useHarness } = require("./support/harness");

const shared = useHarness();
let launcher;
beforeEach(async () => {
  await launcher?.page.close();
  launcher = await shared.harness.open();
});

// The component's state at start-up, as the markup expects it.
const INITIAL = {
  localVersion: "", launcherVersion: "", statusText: "Checking for updates…", statusHint: "", detailText: "",
  percentText: "", isError: false, isChecking: true, isDownloading: false, progress: 0, canPlay: false,
  playLabel: "Play", canRetry: false, launcherUpdateAvailable: false, launcherRepairRequired: false,
  isApplyingLauncherUpdate: false, errorDetail: "", view: "main", experimental: false,
};

// What the page shows: for each class, whether it is displayed, and a few of its facts.
function look(page) {
  return page.evaluate(() => {
    const shown = (el) => !!el && getComputedStyle(el).display !== "none" && el.getClientRects().length > 0;
    const one = (selector) => document.querySelector(selector);
    const main = document.querySelectorAll(".launcher")[0];
    const settings = document.querySelectorAll(".launcher")[1];
    const bar = one(".progress-bar");
    return {
      gear: shown(one(".titlebar-gear")), minimise: shown(one(".titlebar-min")), close: shown(one(".titlebar-close")),
      main: shown(main), settings: shown(settings),
      mark: shown(one(".title-mark")), version: shown(one(".game-version")),
      percent: shown(one(".status-percent")), track: shown(one(".progress-track")),
      indeterminate: bar.classList.contains("indeterminate"), barStyle: bar.getAttribute("style") || "",
      detail: shown(one(".detail-text")), hint: shown(one(".status-hint")), errorDetail: shown(one(".error-detail")),
      statusError: one(".status-text").classList.contains("error"),
      buttons: [...document.querySelectorAll(".action-row button")].filter(shown).map((b) => b.textContent.trim()),
      playDisabled: one(".btn-play").disabled,
      switchOn: one(".switch").classList.contains("on"),
      ariaChecked: one(".setting-row").getAttribute("aria-checked"),
    };
  });
}

test("what each state shows", async () => {
  const cases = [
    ["start-up", {}, { gear: true, main: true, settings: false, mark: false, version: false, track: true,
      indeterminate: true, barStyle: "", percent: false, buttons: ["Play"], playDisabled: true, ariaChecked: "false" }],
    ["settings view", { view: "settings" }, { gear: false, minimise: true, close: true, main: false, settings: true }],
    ["experimental", { experimental: true, launcherVersion: "v1.1.2" },
      { mark: true, switchOn: true, ariaChecked: "true" }],
    ["checking whatever progress holds", { isChecking: true, isDownloading: true, progress: 55 },
      { track: true, indeterminate: true, barStyle: "" }],
    ["downloading", { isChecking: false, isDownloading: true, progress: 37, percentText: "37%", detailText: "1 GB of 3 GB" },
      { track: true, indeterminate: false, barStyle: "width: 37%", percent: true, detail: true }],
    ["neither: no track even at 100", { isChecking: false, isDownloading: false, progress: 100 }, { track: false }],
    ["error without detail", { isChecking: false, isError: true, errorDetail: "" },
      { statusError: true, errorDetail: false }],
    ["error detail only while in error", { isChecking: false, isError: false, errorDetail: "x" }, { errorDetail: false }],
    ["update launcher hidden while checking", { launcherUpdateAvailable: true }, { buttons: ["Play"] }],
    ["update launcher hidden while downloading",
      { launcherUpdateAvailable: true, isChecking: false, isDownloading: true }, { buttons: ["Play"] }],
    ["update launcher hidden while applying",
      { launcherUpdateAvailable: true, isChecking: false, isApplyingLauncherUpdate: true }, { buttons: ["Play"] }],
    ["all buttons in order", { launcherUpdateAvailable: true, isChecking: false, launcherRepairRequired: true,
      canRetry: true, canPlay: true, localVersion: "v0.9.3", statusHint: "h" },
      { buttons: ["Repair launcher", "Update launcher", "Retry", "Play"], playDisabled: false, version: true,
        hint: true }],
  ];
  for (const [name, fields, want] of cases) {
    await launcher.set({ ...INITIAL, ...fields });
    const got = await look(launcher.page);
    for (const [key, value] of Object.entries(want)) assert.deepEqual(got[key], value, `${name}: ${key}`);
  }
});

test("an empty game version and an empty percentage take no room", async () => {
  await launcher.set({ ...INITIAL, isChecking: false, statusText: "Up to date" });
  const geometry = await launcher.page.evaluate(() => ({
    version: document.querySelector(".game-version").getBoundingClientRect().height,
    statusLeft: document.querySelector(".status-text").getBoundingClientRect().left,
  }));
  assert.deepEqual(geometry, { version: 0, statusLeft: 17 });
});

test("play takes the remaining width and keeps its disabled look on hover", async () => {
  await launcher.set({ ...INITIAL, isChecking: false, canRetry: true });
  await launcher.page.hover(".btn-play");
  const play = await launcher.page.$eval(".btn-play", (b) => {
    const s = getComputedStyle(b);
    return { right: Math.round(b.getBoundingClientRect().right), cursor: s.cursor, filter: s.filter,
             background: s.backgroundColor, color: s.color };
  });
  assert.deepEqual(play, { right: 480 - 17, cursor: "not-allowed", filter: "none", background: "rgb(32, 32, 32)",
                           color: "rgb(81, 81, 81)" });
});

test("a long error text wraps inside the window; nothing scrolls; only the error detail is selectable", async () => {
  await launcher.set({ ...INITIAL, isChecking: false, isError: true, statusText: "Update failed",
                       errorDetail: "x".repeat(600), statusHint: "hint" });
  const facts = await launcher.page.evaluate(() => {
    const detail = document.querySelector(".error-detail");
    const sel = (el) => getComputedStyle(el).userSelect;
    return { detailRight: detail.getBoundingClientRect().right, scrollWidth: document.documentElement.scrollWidth,
             overflow: getComputedStyle(document.body).overflow, detailSelect: sel(detail),
             statusSelect: sel(document.querySelector(".status-text")), bodySelect: sel(document.body),
             selection: getComputedStyle(detail, "::selection").backgroundColor };
  });
  assert.ok(facts.detailRight <= 480 - 17, `detail ends at ${facts.detailRight}`);
  assert.equal(facts.scrollWidth, 480);
  assert.equal(facts.overflow, "hidden");
  assert.deepEqual([facts.detailSelect, facts.statusSelect, facts.bodySelect], ["text", "none", "none"]);
  assert.equal(facts.selection, "rgba(47, 144, 255, 0.3)");
});

test("a hint link shows bright blue and underlined, other hint text dim", async () => {
  await launcher.set({ ...INITIAL, statusHint: 'Join our <a class="hint-link" data-open-url="x">Discord</a> now.' });
  const colours = await launcher.page.evaluate(() => {
    const hint = document.querySelector(".status-hint");
    const a = hint.querySelector("a");
    return [getComputedStyle(hint).color, getComputedStyle(a).color, getComputedStyle(a).textDecorationLine,
            getComputedStyle(a).cursor];
  });
  assert.deepEqual(colours, ["rgb(81, 81, 81)", "rgb(47, 144, 255)", "underline", "pointer"]);
});

test("the text is set in Outfit from the page's own font file", async () => {
  const fonts = await launcher.page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts].map((f) => [f.family.replace(/["']/g, ""), f.weight, f.display, f.status]);
  });
  assert.deepEqual(fonts, [["Outfit", "100 900", "block", "loaded"]]);
});

test("screenshots of the checking, up-to-date, error, downloading and settings looks", async () => {
  const link = `<a class="hint-link" data-open-url="${shared.harness.meta.openable[0]}">Discord</a>`;
  const looks = [
    ["page-checking.png", { launcherVersion: "v1.1.2" }],
    ["page-up-to-date.png", { launcherVersion: "v1.1.2", localVersion: "v0.9.3", isChecking: false,
      statusText: "Up to date", progress: 100, canPlay: true }],
    ["page-error.png", { launcherVersion: "v1.1.2", isChecking: false, isError: true, canRetry: true,
      statusText: "Update server unreachable",
      statusHint: `A required file is missing from the update server. Try again later or join our ${link} for help.`,
      errorDetail: "HTTP status client error (404 Not Found) for url (https://cdn.pelko.game/manifest.json)" }],
    ["page-downloading.png", { launcherVersion: "v1.1.2", localVersion: "v0.9.3", experimental: true,
      isChecking: false, isDownloading: true, progress: 42, percentText: "42%", playLabel: "Updating…",
      statusText: "Updating Pelko v0.9.3 to v0.9.4", detailText: "1.2 GB of 2.9 GB · 24 MB/s · 1 min remaining" }],
    ["page-settings.png", { launcherVersion: "v1.1.2", view: "settings", experimental: true }],
    ["page-settings-off.png", { launcherVersion: "v1.1.2", view: "settings", experimental: false }],
  ];
  for (const [file, fields] of looks) {
    await launcher.set({ ...INITIAL, ...fields });
    await launcher.page.waitForTimeout(500); // transitions end
    await launcher.screenshot(file);
  }
  assert.deepEqual(launcher.errors, []);
});
