// Helpers shared by the start-up and download tests: a fresh page per case, what the page shows, and the
// stub's subscriptions counted per event.
"use strict";

// A fixed moment for pages on the fake clock.
const T0 = Date.UTC(2025, 2, 1, 10, 0, 0);

// Opens a fresh page for each case and closes the previous one, so no state leaks between cases.
function pages(shared) {
  let current = null;
  return async (options = {}) => {
    await current?.page.close();
    current = await shared.harness.open(options);
    return current;
  };
}

// Stops the page's fake clock at a known moment (it runs on after `open`) and returns that moment.
async function pauseClock(launcher, at = T0 + 60_000) {
  await launcher.page.clock.pauseAt(at);
  return at;
}

// The visible buttons of the action row, in order, and the status, hint and percentage as shown. Showing an
// element waits for an animation frame, so the frames run first (on a fake clock, by moving it 50 ms).
async function shown(launcher) {
  if (launcher.fakeClock) await launcher.page.clock.runFor(50);
  else await launcher.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return launcher.page.evaluate(() => {
    const visible = (el) => !!el && getComputedStyle(el).display !== "none" && el.getClientRects().length > 0;
    const one = (selector) => document.querySelector(selector);
    return {
      buttons: [...document.querySelectorAll(".action-row button")].filter(visible).map((b) => b.textContent.trim()),
      status: one(".status-text").textContent,
      hint: visible(one(".status-hint")) ? one(".status-hint").textContent : null,
      hintElements: one(".status-hint").querySelectorAll("*").length,
      percent: visible(one(".status-percent")) ? one(".status-percent").textContent : null,
      detail: visible(one(".detail-text")) ? one(".detail-text").textContent : null,
      barWidth: one(".progress-bar").style.width,
      playDisabled: one(".btn-play").disabled,
    };
  });
}

// Subscriptions still in place per event (listens minus unlistens); events at zero are left out.
function liveListeners(subscriptions) {
  const live = {};
  for (const [what, event] of subscriptions) {
    if (what === "listen") live[event] = (live[event] ?? 0) + 1;
    if (what === "unlisten") live[event] = (live[event] ?? 0) - 1;
  }
  return Object.fromEntries(Object.entries(live).filter(([, n]) => n !== 0));
}

// Bumps the generation the way the Experimental switch does, making the running sequence and download stale.
function makeStale(launcher) {
  return launcher.page.evaluate(() => { document.body._x_dataStack[0]._initGeneration++; });
}

// Picks the named fields out of a state.
function pick(state, keys) {
  return Object.fromEntries(keys.map((k) => [k, state[k]]));
}

module.exports = { T0, pages, pauseClock, shown, liveListeners, makeStale, pick };
