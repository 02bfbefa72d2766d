// The page with its real error-reporting client, under the security policy the shell sends.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useHarness } = require("./support/harness");

const shared = useHarness();

test("the page starts under its policy with the real client, and reaches nothing outside its origin", async () => {
  const launcher = await shared.harness.open({ realSentry: true });
  const response = await launcher.page.goto(`${shared.harness.origin}/index.html`);
  await launcher.page.waitForFunction(() => window.Alpine && document.querySelectorAll("[x-cloak]").length === 0);
  assert.equal(response.headers()["content-security-policy"], shared.harness.meta.assets["/index.html"].policy);
  assert.match(shared.harness.meta.assets["/index.html"].policy,
    /script-src 'self' 'unsafe-inline' 'unsafe-eval'( 'sha256-[A-Za-z0-9+/]{43}='){3};/);

  const state = await launcher.page.evaluate(() => ({
    client: ["init", "setTag", "withScope", "captureMessage"].every((k) => typeof window.Sentry?.[k] === "function"),
    recorder: "__SENTRY_CALLS__" in window,
    status: document.querySelector(".status-text").textContent,
    shown: getComputedStyle(document.querySelectorAll(".launcher")[0]).display,
  }));
  assert.deepEqual(state, { client: true, recorder: false, status: "Checking for updates…", shown: "flex" });
  const log = await launcher.log();
  assert.deepEqual(log.violations, []);
  assert.deepEqual(launcher.errors, []);
  for (const url of launcher.requests) assert.ok(url.startsWith(shared.harness.origin), url);
});

test("an inline handler in the markup does not run under the policy", async () => {
  const launcher = await shared.harness.open();
  const ran = await launcher.page.evaluate(async () => {
    const b = document.createElement("button");
    b.setAttribute("onclick", "window.__inline = true");
    document.body.append(b);
    b.click();
    await new Promise((r) => setTimeout(r, 50));
    return window.__inline === true;
  });
  assert.equal(ran, false);
  assert.ok((await launcher.log()).violations.some((v) => v.startsWith("script-src")));
});
