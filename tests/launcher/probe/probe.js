// Drives the launcher's commands through the page bridge in a fixed order and writes every answer and
// event, as the page received it, through the test build's probe_report command. Closes the window at the
// end, so the launcher's exit tells the test that the run is over.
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

async function main() {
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
  await report("done", {});
  bridge.window.close();
}

main().catch((failure) => report("probe_failed", { failure: String(failure) }).then(() => bridge.window.close()));
