// Drives the launcher's commands through the page bridge in the order of the scenario that the test build
// names (probe_scenario), and writes every answer and event, as the page received it, through the test
// build's probe_report command. Closes the window at the end, so the launcher's exit tells the test that the
// run is over.
const bridge = window.__PELKO__;
const finals = ["download:complete", "download:error", "download:cancelled"];

// Reports go out one at a time, in the order things happened.
let reports = Promise.resolve();
const report = (step, outcome) => {
  reports = reports.then(() => bridge.core.invoke("probe_report", { step, ...outcome }));
  return reports;
};

// An answer is kept as the JSON text the page got; a failure as its value and type (the page matches texts).
async function call(command, args) {
  try {
    return { answer: JSON.stringify(await bridge.core.invoke(command, args)) };
  } catch (failure) {
    return { failure, type: typeof failure };
  }
}

// How long the page waited for an answer, measured around the call.
async function timed(command) {
  const start = performance.now();
  const outcome = await call(command);
  return { command, ms: performance.now() - start, ...outcome };
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Checks, a download and the refusals of the shell, as the page meets them.
async function checkThenDownload() {
  let finished;
  const final = new Promise((resolve) => (finished = resolve));
  for (const name of ["download:progress", ...finals]) {
    await bridge.event.listen(name, ({ event, payload }) => {
      report("event", { event, payload });
      if (finals.includes(event)) finished();
    });
  }
  await report("unknown", await call("no_such_command"));
  await report("wrong_case", await call("Check_For_Updates"));
  await report("bad_argument", await call("set_experimental", { experimental: "true" }));
  await report("settings", await call("get_settings"));
  await report("check", await call("check_for_updates"));
  await report("download", await call("download_update"));
  await final;
}

// `checks` game checks that the server never answers, then the commands that must not wait behind them, each
// timed. The checks are in the server's request log (the watched file) before the timing starts.
async function stuckChecks({ checks, measured }) {
  let settled = 0;
  for (let i = 0; i < checks; i++) call("check_for_updates").then(() => settled++);
  const deadline = performance.now() + 30000;
  while ((await bridge.core.invoke("probe_watch_lines")) < checks) {
    if (performance.now() > deadline) throw new Error("the checks never reached the server");
    await pause(20);
  }
  for (const command of measured) await report("measured", await timed(command));
  await report("checks_settled", { count: settled });
}

// Faults of command bodies: on a worker the page gets an answer and the launcher goes on.
async function faults({ commands }) {
  for (const command of commands) await report("fault", { command, ...(await call(command)) });
  await report("after", await call("get_settings"));
}

// Calls whose arguments nest `depth` arrays deep, posted past the bridge object as raw text (the object would
// itself fail to write a message that deep); then a command that shows the launcher is still there.
async function deepMessages({ depths }) {
  const channel = window.webkit.messageHandlers.pelko;
  for (const depth of depths) {
    const message = `{"cmd":"whoami","args":${"[".repeat(depth)}${"]".repeat(depth)}}`;
    let outcome;
    try {
      outcome = { answer: await channel.postMessage(message) };
    } catch (error) {
      outcome = { failure: error && typeof error.message === "string" ? error.message : String(error) };
    }
    await report("deep", { depth, ...outcome });
  }
  await report("after", await call("get_settings"));
}

const scenarios = { checkThenDownload, stuckChecks, faults, deepMessages };

async function main() {
  const scenario = (await bridge.core.invoke("probe_scenario")) ?? { name: "checkThenDownload" };
  await scenarios[scenario.name](scenario);
  await report("done", {});
  bridge.window.close();
}

main().catch((failure) => report("probe_failed", { failure: String(failure) }).then(() => bridge.window.close()));
