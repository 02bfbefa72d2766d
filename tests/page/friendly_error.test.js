// friendlyError: the title and hint shown for a failed check or download, as one table.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { useHarness } = require("./support/harness");

const shared = useHarness({ page: true });

// Calls the page's own friendlyError (the module the page loaded) for each input.
function wordAll(inputs) {
  return shared.launcher.page.evaluate(async (texts) => {
    const { friendlyError } = await import("/main.js");
    return texts.map((t) => friendlyError(t));
  }, inputs);
}

const T = {
  noBuild: "No build available yet",
  running: "Close Pelko to update",
  unsafe: "Unsafe install folder",
  replace: "Could not replace an Pelko file",
  corrupted: "Download corrupted",
  space: "Not enough disk space",
  busy: "Pelko is currently running",
  permission: "Permission denied",
  folder: "Folder creation blocked",
  missing: "Update server unreachable",
  server: "Update server error",
  timeout: "Connection timed out",
  interrupted: "Connection interrupted",
  intercepted: "Download blocked by security software",
  clock: "Check your date and time",
  tls: "Secure connection failed",
  offline: "No internet connection",
  invalid: "Invalid server response",
  fallback: "Update failed",
};

// Every needle of every rule, alone in a neutral text, gives that rule.
const NEEDLES = [
  [T.noBuild, ["PLATFORM_BUILD_UNAVAILABLE"]],
  [T.running, ["GAME_RUNNING"]],
  [T.unsafe, ["UNSAFE_INSTALL_LINK"]],
  [T.corrupted, ["SHA256", "mismatch"]],
  [T.space, ["os error 112", "os error 28", "No space left", "not enough space"]],
  [T.busy, ["os error 26", "Text file busy"]],
  [T.permission, ["os error 5", "os error 13", "Access is denied", "PermissionDenied"]],
  [T.folder, ["os error 161", "bad pathname", "Bad pathname"]],
  [T.missing, ["404", "Not Found"]],
  [T.server, ["500", "502", "503"]],
  [T.timeout, ["timed out", "timeout"]],
  [T.interrupted, ["[net: connection-reset]", "os error 10054", "connection reset", "connection closed",
                   "end of file before message length reached"]],
  [T.intercepted, ["[net: tls-decrypt]", "os error -2146893008"]],
  [T.clock, ["-2146762495", "validity period"]],
  [T.tls, ["during handshake", "handshake failed", "tls handshake"]],
  [T.offline, ["error sending request", "os error", "Connection", "connect"]],
  [T.invalid, ["parse", "JSON"]],
];

// Real failure texts, the order traps and the edge cases.
const CASES = [
  ["UNSAFE_INSTALL_LINK: install tree contains a filesystem link", T.unsafe],
  ["PLATFORM_BUILD_UNAVAILABLE: HTTP status client error (404 Not Found) for url (https://cdn.pelko.game/x)", T.noBuild],
  ["GAME_RUNNING: Text file busy (os error 26)", T.running],
  // rule 4 needs both parts, and comes before the general access rule
  ["rename download to /g/Pelko/data.pak: Access is denied. (os error 5)", T.replace],
  ["rename download to /g/Pelko/data.pak: The process cannot access the file (os error 32)", T.replace],
  ["rename download to /g/Pelko/data.pak: Permission denied (os error 13)", T.replace],
  ["failed to open /g/Pelko/data.pak: Access is denied. (os error 5)", T.permission],
  ["rename download to /g/Pelko/data.pak: No such file or directory (os error 2)", T.offline],
  ["os error 32", T.offline],
  // needles are substrings, not numbers
  ["Is a directory (os error 52)", T.permission],
  ["os error 500", T.permission],
  ["Permission denied (os error 13)", T.permission], // Linux: not "No internet connection"
  ["[net: connect] error sending request for url (https://cdn.pelko.game/m.json)", T.offline],
  ["error sending request for url (https://cdn.pelko.game/m.json): Connection refused (os error 111)", T.offline],
  ["error sending request for url (https://cdn.pelko.game/m.json): dns error: failed to lookup address information", T.offline],
  // the clock before the handshake before the general connection rule
  ["error sending request for url (https://cdn.pelko.game/m.json): invalid peer certificate: certificate is not within its validity period", T.clock],
  ["error sending request for url (https://cdn.pelko.game/m.json): tls handshake failed: unexpected eof", T.tls],
  ["[net: connection-reset] error sending request for url (U): Connection reset by peer (os error 104)", T.interrupted],
  ["[net: tls-decrypt] error sending request: connection error", T.intercepted],
  ["[net: timeout] operation timed out", T.timeout],
  ["Error: timeout", T.timeout],
  ["HTTP status client error (404 Not Found) for url (https://cdn.pelko.game/objects/ab/cd)", T.missing],
  ["HTTP status server error (503 Service Unavailable) for url (https://cdn.pelko.game/objects/ab/cd)", T.server],
  ["HTTP status server error (500 Internal Server Error) for url (https://cdn.pelko.game/m.json)", T.server],
  ["object ab12: SHA256 mismatch: expected 00, got ff", T.corrupted],
  ["manifest: failed to parse at line 1", T.invalid],
  ["something nobody expected", T.fallback],
  ["", T.fallback],
];

test("every rule, its needles, the order traps and the fallback", async () => {
  const inputs = [];
  const want = [];
  for (const [title, needles] of NEEDLES) {
    for (const needle of needles) {
      inputs.push(`failure: ${needle}.`);
      want.push(title);
    }
  }
  for (const [text, title] of CASES) {
    inputs.push(text);
    want.push(title);
  }
  const got = await wordAll(inputs);
  got.forEach((result, i) => {
    assert.equal(result.title, want[i], `title for ${JSON.stringify(inputs[i])}`);
    assert.ok(result.hint.length > 0, `hint for ${JSON.stringify(inputs[i])}`);
  });
});

test("the exact hints, with the community link where the rule offers it", async () => {
  const link = `<a class="hint-link" data-open-url="${shared.harness.meta.openable[0]}">Discord</a>`;
  const hints = [
    ["PLATFORM_BUILD_UNAVAILABLE", `Join our ${link} to hear when it is ready.`],
    ["GAME_RUNNING", "Pelko is currently running. Close it completely, then retry the update."],
    ["UNSAFE_INSTALL_LINK", "A redirected folder was found inside the Pelko install. Remove the symlink or junction from the Pelko folder, then retry."],
    ["rename download to x: os error 5", "Close Pelko and retry. If Pelko is already closed, check whether antivirus is blocking the Pelko folder."],
    ["SHA256", "A file failed its integrity check — usually a network issue. Retry, or try a different connection."],
    ["No space left on device (os error 28)", "Free up space on your drive and try again."],
    ["Text file busy", "Close Pelko before updating."],
    ["PermissionDenied", "The launcher could not write files. Try running as administrator, or check if your antivirus is blocking the download."],
    ["bad pathname", "Security software is stopping Pelko from creating its folders. Add an exclusion for the Pelko folder in your antivirus (or temporarily disable it), then retry."],
    ["404", `A required file is missing from the update server. Try again later or join our ${link} for help.`],
    ["502", "The server is having issues. Try again in a few minutes."],
    ["timeout", "The server took too long to respond. Try again."],
    ["connection closed", "The connection to the download server dropped. This is usually temporary. Retry, and if it keeps happening try a different network or a VPN."],
    ["[net: tls-decrypt]", "An antivirus, VPN, or network proxy is intercepting the connection. Try disabling it temporarily and retrying."],
    ["validity period", "Your PC's clock looks wrong, so the secure connection can't be verified. Set the date, time, and time zone to automatic in Windows settings, then retry."],
    ["during handshake", "Could not establish a secure connection to the download server, often due to a firewall, VPN, or network filtering. Try a different network or a VPN."],
    ["connect", "Check your connection and try again."],
    ["JSON", "Try again later."],
    ["?", `Try again. If the issue persists, join our ${link}.`],
  ];
  const got = await wordAll(hints.map(([text]) => text));
  got.forEach((result, i) => assert.equal(result.hint, hints[i][1], hints[i][0]));
});

test("free-space sizes: present, absent, shortest runs, a 404 inside a size, markup escaped", async () => {
  const withSizes = (x, y) => `You need ${x} free but only ${y} is available. Free up space and try again.`;
  const without = "Free up space on your drive and try again.";
  const cases = [
    ["download: not enough space: need 12.3 GB, only 4.1 GB free", withSizes("12.3 GB", "4.1 GB")],
    ["No space left on device (os error 28)", without],
    ["There is not enough space on the disk. (os error 112)", without],
    ["not enough space: need 1404 MB, only 404 KB free", withSizes("1404 MB", "404 KB")],
    ["not enough space: need 3 GB, only 1 GB free, only 2 GB free", withSizes("3 GB", "1 GB")],
    ["not enough space: need 3 GB, only 1 GB, only 2 GB free", withSizes("3 GB", "1 GB, only 2 GB")],
    ["not enough space: need , only  free", without],
    ["not enough space: need <img src=x onerror=alert(1)>, only <b x-html=\"'&'\">1</b> free",
     withSizes("&lt;img src=x onerror=alert(1)&gt;", "&lt;b x-html=&quot;&#39;&amp;&#39;&quot;&gt;1&lt;/b&gt;")],
  ];
  const got = await wordAll(cases.map(([text]) => text));
  got.forEach((result, i) => {
    assert.equal(result.title, T.space, cases[i][0]);
    assert.equal(result.hint, cases[i][1], cases[i][0]);
  });
});

test("any failure value is worded, and the result always has a title and a hint", async () => {
  const got = await shared.launcher.page.evaluate(async () => {
    const { friendlyError } = await import("/main.js");
    const hostile = { toString() { throw new Error("no text"); } };
    return [new Error("timeout"), undefined, null, 404, { toString: () => "GAME_RUNNING" }, hostile,
            Object.create(null)].map((e) => friendlyError(e));
  });
  assert.deepEqual(got.map((r) => r.title), [T.timeout, T.fallback, T.fallback, T.missing, T.running, T.fallback,
                                             T.fallback]);
  for (const r of got) assert.ok(r.title && r.hint);
});

test("a worded hint renders its link and nothing of a hostile size", async () => {
  const text = "not enough space: need <img src=x onerror=\"window.__ran = 1\">, only <span x-init=\"window.__ran = 2\">1</span> free";
  await shared.launcher.page.evaluate(async (t) => {
    const { friendlyError } = await import("/main.js");
    const { title, hint } = friendlyError(t);
    Object.assign(window.Alpine.$data(document.body), { isError: true, statusText: title, statusHint: hint, errorDetail: t });
    await window.Alpine.nextTick();
  }, text);
  await shared.launcher.page.waitForTimeout(100);
  const shown = await shared.launcher.page.evaluate(() => ({
    ran: window.__ran ?? null,
    elements: document.querySelector(".status-hint").children.length,
    text: document.querySelector(".status-hint").textContent,
  }));
  assert.deepEqual(shown, { ran: null, elements: 0,
    text: "You need <img src=x onerror=\"window.__ran = 1\"> free but only <span x-init=\"window.__ran = 2\">1</span> is available. Free up space and try again." });

  await shared.launcher.page.evaluate(async () => {
    const { friendlyError } = await import("/main.js");
    window.Alpine.$data(document.body).statusHint = friendlyError("PLATFORM_BUILD_UNAVAILABLE").hint;
    await window.Alpine.nextTick();
  });
  const link = await shared.launcher.page.$eval(".status-hint a", (a) =>
    [a.className, a.getAttribute("data-open-url"), a.textContent, a.hasAttribute("href")]);
  assert.deepEqual(link, ["hint-link", shared.harness.meta.openable[0], "Discord", false]);
});
