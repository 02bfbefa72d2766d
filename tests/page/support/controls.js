// Small readers and drivers shared by the tests of the page's actions and controls.
"use strict";

const assert = require("node:assert/strict");
const { liveListeners: countLive } = require("./flow");

// Opens a fresh page, runs `body` with it, then checks that the page raised no error and closes it.
async function withPage(shared, options, body) {
  const launcher = await shared.harness.open(options);
  try {
    await body(launcher);
    assert.deepEqual(launcher.errors, [], "the page raised no error");
  } finally {
    await launcher.page.close();
  }
}

// Names of the commands invoked from index `from` on.
async function commandsSince(launcher, from) {
  return (await launcher.log()).invocations.slice(from).map((i) => i.cmd);
}

async function invocationCount(launcher) {
  return (await launcher.log()).invocations.length;
}

// Subscriptions still in place, per event (events without any left are omitted).
async function liveListeners(launcher) {
  return countLive((await launcher.log()).subscriptions);
}

// Lets the bindings that other bindings scheduled reach the page before it is read.
function rendered(launcher) {
  return launcher.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// Whether an element is displayed.
async function isShown(launcher, selector) {
  await rendered(launcher);
  return launcher.page.evaluate((s) => {
    const el = document.querySelector(s);
    return !!el && getComputedStyle(el).display !== "none" && el.getClientRects().length > 0;
  }, selector);
}

// Labels of the action buttons on display, in order.
async function shownButtons(launcher) {
  await rendered(launcher);
  return launcher.page.evaluate(() => [...document.querySelectorAll(".action-row button")]
    .filter((b) => getComputedStyle(b).display !== "none").map((b) => b.textContent.trim()));
}

// Clicks the action button with this label.
async function clickButton(launcher, label) {
  await launcher.page.getByRole("button", { name: label, exact: true }).click();
  await launcher.settled();
}

module.exports = { withPage, rendered, commandsSince, invocationCount, liveListeners, isShown, shownButtons, clickButton };
