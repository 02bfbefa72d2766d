// The launcher page's logic: the component `launcher` that the markup binds, its start-up sequence, the
// download flow, the settings view and the window's own controls, and the wording of failures. Native code is
// reached only through the bridge `window.__PELKO__`.

// Build settings, filled in when the page is built.
const COMMUNITY_URL = "@PELKO_COMMUNITY_URL@";
const PAGE_REPORTING_ADDRESS = "@PELKO_PAGE_REPORTING_ADDRESS@";
const PRODUCTION_ORIGIN = "@PELKO_PRODUCTION_ORIGIN@";

// The shipped page comes through the web view's own scheme, which may carry a local host name too: only a
// page served over http(s) from this machine is a development page.
const DEV = ["http:", "https:"].includes(location.protocol) && ["localhost", "127.0.0.1"].includes(location.hostname);

function log(...args) {
  if (DEV) console.log("[pelko]", ...args);
}

const bridge = () => window.__PELKO__;
const invoke = (command, args) => bridge().core.invoke(command, args);

// Failures arrive as texts; the page's own time-out is an Error.
const errorText = (e) => String(e);

// The error-reporting client is optional: the page works the same without it or with a build that lacks a call.
function reporting(operation, ...args) {
  const client = window.Sentry;
  if (client && typeof client[operation] === "function") client[operation](...args);
}

// Requests whose failure the user could not act on: made, never awaited, never allowed to break the caller.
function fireAndForget(request) {
  try {
    Promise.resolve(request()).catch(() => {});
  } catch {
    // the bridge itself refused: nothing to show
  }
}

// The hint line renders markup: every dynamic piece that goes into it passes through here first, so that
// neither tags nor the template library's directives in a failure text can run.
export function escapeHtml(value) {
  const entities = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
  return String(value).replace(/[&<>"']/g, (c) => entities[c]);
}

const communityLink = () => `<a class="hint-link" data-open-url="${escapeHtml(COMMUNITY_URL)}">Discord</a>`;

// "not enough space: need 12.3 GB, only 4.1 GB free": the two sizes, shortest runs, first place.
function spaceHint(text) {
  const sizes = /need ([\s\S]+?), only ([\s\S]+?) free/.exec(text);
  if (!sizes) return "Free up space on your drive and try again.";
  return `You need ${escapeHtml(sizes[1])} free but only ${escapeHtml(sizes[2])} is available. Free up space and try again.`;
}

// First match wins; needles are case-sensitive substrings. Linux numbers stand beside the Windows ones:
// 28 (disk full) beside 112, 13 (permission denied) beside 5.
const ERROR_RULES = [
  { any: ["PLATFORM_BUILD_UNAVAILABLE"], title: "No build available yet",
    hint: () => `Join our ${communityLink()} to hear when it is ready.` },
  { any: ["GAME_RUNNING"], title: "Close Pelko to update",
    hint: "Pelko is currently running. Close it completely, then retry the update." },
  { any: ["UNSAFE_INSTALL_LINK"], title: "Unsafe install folder",
    hint: "A redirected folder was found inside the Pelko install. Remove the symlink or junction from the Pelko folder, then retry." },
  { all: "rename download to", any: ["os error 5", "os error 13", "os error 32", "Access is denied"],
    title: "Could not replace an Pelko file",
    hint: "Close Pelko and retry. If Pelko is already closed, check whether antivirus is blocking the Pelko folder." },
  { any: ["SHA256", "mismatch"], title: "Download corrupted",
    hint: "A file failed its integrity check — usually a network issue. Retry, or try a different connection." },
  { any: ["os error 112", "os error 28", "No space left", "not enough space"], title: "Not enough disk space",
    hint: spaceHint },
  { any: ["os error 26", "Text file busy"], title: "Pelko is currently running", hint: "Close Pelko before updating." },
  { any: ["os error 5", "os error 13", "Access is denied", "PermissionDenied"], title: "Permission denied",
    hint: "The launcher could not write files. Try running as administrator, or check if your antivirus is blocking the download." },
  { any: ["os error 161", "bad pathname", "Bad pathname"], title: "Folder creation blocked",
    hint: "Security software is stopping Pelko from creating its folders. Add an exclusion for the Pelko folder in your antivirus (or temporarily disable it), then retry." },
  { any: ["404", "Not Found"], title: "Update server unreachable",
    hint: () => `A required file is missing from the update server. Try again later or join our ${communityLink()} for help.` },
  { any: ["500", "502", "503"], title: "Update server error", hint: "The server is having issues. Try again in a few minutes." },
  { any: ["timed out", "timeout"], title: "Connection timed out", hint: "The server took too long to respond. Try again." },
  { any: ["[net: connection-reset]", "os error 10054", "connection reset", "connection closed",
          "end of file before message length reached"], title: "Connection interrupted",
    hint: "The connection to the download server dropped. This is usually temporary. Retry, and if it keeps happening try a different network or a VPN." },
  { any: ["[net: tls-decrypt]", "os error -2146893008"], title: "Download blocked by security software",
    hint: "An antivirus, VPN, or network proxy is intercepting the connection. Try disabling it temporarily and retrying." },
  { any: ["-2146762495", "validity period"], title: "Check your date and time",
    hint: "Your PC's clock looks wrong, so the secure connection can't be verified. Set the date, time, and time zone to automatic in Windows settings, then retry." },
  { any: ["during handshake", "handshake failed", "tls handshake"], title: "Secure connection failed",
    hint: "Could not establish a secure connection to the download server, often due to a firewall, VPN, or network filtering. Try a different network or a VPN." },
  { any: ["error sending request", "os error", "Connection", "connect"], title: "No internet connection",
    hint: "Check your connection and try again." },
  { any: ["parse", "JSON"], title: "Invalid server response", hint: "Try again later." },
];

// The title (plain text) and hint (markup) shown for a failed check or download. Never fails.
export function friendlyError(e) {
  let text;
  try {
    text = String(e);
  } catch {
    text = "";
  }
  for (const rule of ERROR_RULES) {
    if (rule.all && !text.includes(rule.all)) continue;
    if (!rule.any.some((needle) => text.includes(needle))) continue;
    return { title: rule.title, hint: typeof rule.hint === "function" ? rule.hint(text) : rule.hint };
  }
  return { title: "Update failed", hint: `Try again. If the issue persists, join our ${communityLink()}.` };
}

// Decimal units: "0 KB", "1000 KB", "1000 MB", "1.0 GB".
export function fmtBytes(b) {
  if (b >= 1_000_000_000) return `${(b / 1_000_000_000).toFixed(1)} GB`;
  if (b >= 1_000_000) return `${Math.round(b / 1_000_000)} MB`;
  return `${Math.round(b / 1_000)} KB`;
}

export function fmtEta(sec) {
  if (sec > 3600) return `${Math.round(sec / 3600)}h remaining`;
  if (sec > 60) return `${Math.round(sec / 60)} min remaining`;
  return `${Math.round(sec)}s remaining`;
}

// The taskbar entry mirrors the download; it is cosmetic, so it never holds up or breaks the flow.
export function taskbarProgress(status, progress = 0) {
  const whole = Math.min(100, Math.max(0, Math.round(Number(progress) || 0)));
  fireAndForget(() => bridge().window.setProgressBar({ status, progress: whole }));
}

const LAUNCHER_REPAIR_HINT = "Automatic launcher updates need repair. Reinstall the launcher to restore them.";
const SELF_UPDATE_CHECK_LIMIT_MS = 25_000;
const SPEED_SAMPLE_SECONDS = 0.8;
const SPEED_SMOOTHING = 0.2;
const DOWNLOAD_EVENTS = ["progress", "complete", "error", "cancelled"];
const UNSUBSCRIBE_ORDER = ["complete", "error", "cancelled", "progress"];

function timeout(ms) {
  return new Promise((_, reject) => setTimeout(() => reject(new Error("timeout")), ms));
}

// A start-up sequence's hold on the page, for as long as `isCurrent` says it is the current one. Every await
// of the sequence goes through `gate` and every callback that may come late through `only`: once the switch
// or a newer sequence has replaced it, the sequence stops at its next answer. It is never resumed, so neither
// the code after that await nor a catch block around it runs, however deep the await sits.
function sequence(isCurrent) {
  let stop;
  const stopped = new Promise((resolve) => {
    stop = resolve;
  });
  const halt = (leave) => {
    leave?.();
    stop();
    return new Promise(() => {});
  };
  return {
    // Settles as `request` does while the sequence is current; otherwise runs `leave`, which undoes what the
    // sequence holds at this point, and never settles.
    gate: (request, leave) =>
      Promise.resolve(request).then(
        (value) => (isCurrent() ? value : halt(leave)),
        (error) => (isCurrent() ? Promise.reject(error) : halt(leave)),
      ),
    only: (callback) => (...args) => {
      if (isCurrent()) callback(...args);
    },
    // The sequence's promise: settles with its body, or once it has stopped.
    run: (body) => Promise.race([body, stopped]),
  };
}

// The component behind every binding of the markup.
function launcher() {
  return {
    localVersion: "",
    remoteVersion: "",
    launcherVersion: "",
    statusText: "Checking for updates…",
    statusHint: "",
    detailText: "",
    percentText: "",
    isError: false,
    isChecking: true,
    isDownloading: false,
    progress: 0,
    canPlay: false,
    playLabel: "Play",
    canRetry: false,
    launcherUpdateAvailable: false,
    launcherRepairRequired: false,
    isApplyingLauncherUpdate: false,
    errorDetail: "",
    view: "main",
    experimental: false,
    _initGeneration: 0,
    _initPromise: null,
    _switching: false,
    _lastBytes: 0,
    _lastTime: 0,
    _smoothedSpeed: 0,
    _lastTaskbarPct: -1,

    // Single flight: overlapping Retry presses join the running sequence instead of racing the core's
    // cached manifest with a second one.
    init() {
      if (this._initPromise) return this._initPromise;
      const generation = ++this._initGeneration;
      const seq = sequence(() => generation === this._initGeneration);
      Object.assign(this, {
        isError: false, isChecking: true, isDownloading: false, canRetry: false, launcherRepairRequired: false,
        statusHint: "", detailText: "", percentText: "", errorDetail: "", progress: 0,
      });
      this._initPromise = seq.run(this._initialize(seq)).finally(seq.only(() => {
        this._initPromise = null;
      }));
      return this._initPromise;
    },

    async _initialize(seq) {
      await this._readIdentity(seq);
      await this._selfUpdate(seq);

      log("checking game updates…");
      let status;
      try {
        status = await seq.gate(invoke("check_for_updates"));
      } catch (e) {
        await this._checkFailed(seq, errorText(e));
        return;
      }
      log("update status:", status);
      this.isChecking = false;
      this.localVersion = status.local_version === "none" ? "" : `v${status.local_version}`;
      this.remoteVersion = `v${status.remote_version}`;
      if (status.up_to_date) {
        log("game is up to date");
        Object.assign(this, { statusText: "Up to date", percentText: "", progress: 100, canPlay: true });
        taskbarProgress("none");
        return;
      }
      const firstInstall = this.localVersion === "";
      log(firstInstall ? "first install" : `update ${this.localVersion} → ${this.remoteVersion}`);
      this.statusText = firstInstall
        ? `Downloading Pelko ${this.remoteVersion}`
        : `Updating Pelko ${this.localVersion} to ${this.remoteVersion}`;
      await this.runUpdate(seq);
    },

    // Launcher version, install identity and the Experimental setting, with their reporting tags.
    async _readIdentity(seq) {
      let version = "";
      try {
        version = await seq.gate(bridge().app.getVersion());
      } catch (e) {
        // Without its version the launcher still checks and plays the game; the corner just stays empty.
        log("launcher version unavailable:", errorText(e));
      }
      this.launcherVersion = version ? `v${version}` : "";
      reporting("setTag", "launcher_version", this.launcherVersion);
      log("launcher version", this.launcherVersion);

      try {
        const id = await seq.gate(invoke("get_install_id"));
        reporting("setUser", { id });
        reporting("setTag", "install_id", id);
      } catch (e) {
        log("install id unavailable:", errorText(e));
      }

      try {
        const settings = await seq.gate(invoke("get_settings"));
        this.experimental = settings.experimental === true;
      } catch (e) {
        log("settings unavailable:", errorText(e));
      }
      reporting("setTag", "experimental", String(this.experimental));
    },

    // The launcher's own update never blocks the game: a slow check loses to the timer, every failure is
    // swallowed, and only a missing installation changes the page.
    async _selfUpdate(seq) {
      log("checking launcher self-update…");
      try {
        const limit = timeout(SELF_UPDATE_CHECK_LIMIT_MS);
        const check = invoke("check_launcher_update");
        // A check slower than the timer still offers "Update launcher", but never applies it by itself.
        check.then(seq.only((available) => {
          if (available === true) this.launcherUpdateAvailable = true;
        }), () => {});
        const available = await seq.gate(Promise.race([check, limit]));
        log("launcher update available:", available);
        if (available === true) {
          this.launcherUpdateAvailable = true;
          this.statusText = "Updating launcher…";
          await seq.gate(invoke("apply_launcher_update"));
          // An answer means no restart happened: the game check goes on and "Update launcher" stays offered.
        }
      } catch (e) {
        const text = errorText(e);
        log("launcher self-update skipped:", text);
        if (text.includes("LAUNCHER_NOT_INSTALLED")) this._requireRepair();
      }
    },

    _requireRepair() {
      this.launcherUpdateAvailable = false;
      this.launcherRepairRequired = true;
      this.statusHint = LAUNCHER_REPAIR_HINT;
    },

    // The error card, with the installed version as a fallback that can be played without a check.
    async _checkFailed(seq, text) {
      log("check error:", text);
      const { title, hint } = friendlyError(text);
      Object.assign(this, {
        isChecking: false, isError: true, statusText: title, errorDetail: text,
        canRetry: !text.includes("PLATFORM_BUILD_UNAVAILABLE"),
      });
      let info;
      try {
        info = await seq.gate(invoke("local_info"));
      } catch {
        this.statusHint = hint;
        return;
      }
      log("local info:", info);
      if (info.installed === true) {
        this.localVersion = `v${info.version}`;
        this.statusHint = `Pelko ${escapeHtml(this.localVersion)} is installed. Playing without update check.`;
        this.canPlay = true;
      } else {
        this.statusHint = hint;
      }
    },

    // Subscribes to the four download events, then starts the download; the end comes by event, since a
    // bridge call held open for a long download can be cut off by the web view. Subscriptions and the start
    // are one transaction: a partial start leaves no subscription and no downloading state behind.
    async runUpdate(seq) {
      if (this.isDownloading) return;
      log("download start", this.localVersion, this.remoteVersion);
      this.canPlay = false;
      this.isDownloading = true;
      this.playLabel = this.localVersion === "" ? "Downloading…" : "Updating…";
      Object.assign(this, { _lastBytes: 0, _lastTime: 0, _smoothedSpeed: 0, _lastTaskbarPct: -1 });

      const unsubscribe = {};
      const cleanUp = () => {
        for (const name of UNSUBSCRIBE_ORDER) {
          const stop = unsubscribe[name];
          delete unsubscribe[name];
          if (stop) fireAndForget(stop);
        }
      };
      const handlers = this._downloadHandlers(seq, cleanUp);
      // The four subscriptions touch nothing but `unsubscribe`, so they pass the gate as one step.
      const subscribeAll = async () => {
        for (const name of DOWNLOAD_EVENTS) {
          unsubscribe[name] = await bridge().event.listen(`download:${name}`, handlers[name]);
        }
      };
      try {
        // A sequence replaced while subscribing starts no download: it would run in the install left.
        await seq.gate(subscribeAll(), cleanUp);
        // A started download releases the subscriptions with its end event; a failed start has none to wait
        // for, whether or not its sequence is still the current one.
        const start = invoke("download_update");
        start.catch(() => cleanUp());
        await seq.gate(start);
      } catch (e) {
        const text = errorText(e);
        log("download startup error:", text);
        cleanUp();
        const { title, hint } = friendlyError(text);
        Object.assign(this, {
          isError: true, canRetry: true, isDownloading: false, statusText: title, statusHint: hint, errorDetail: text,
        });
      }
    },

    // The download's events arrive after its sequence has ended. Each end event releases the subscriptions
    // first, so those of an abandoned run end with its download too; only a current run's events reach the page.
    _downloadHandlers(seq, cleanUp) {
      const finished = seq.only(() => {
        Object.assign(this, {
          localVersion: this.remoteVersion, statusText: "Up to date", percentText: "", detailText: "",
          progress: 100, canPlay: true, playLabel: "Play", isDownloading: false,
        });
        taskbarProgress("none");
      });
      const failed = seq.only((payload) => {
        const text = errorText(payload);
        const { title, hint } = friendlyError(text);
        Object.assign(this, {
          isError: true, canRetry: true, percentText: "", detailText: "", statusText: title, statusHint: hint,
          errorDetail: text, isDownloading: false,
        });
        taskbarProgress("error");
      });
      return {
        progress: seq.only(({ payload }) => this._showProgress(payload)),
        complete: () => {
          log("download complete");
          cleanUp();
          finished();
        },
        error: ({ payload }) => {
          log("download error:", payload);
          cleanUp();
          failed(payload);
        },
        // The switch, the only one who cancels, sets the page itself: a cancel shows nothing.
        cancelled: () => {
          log("download cancelled");
          cleanUp();
        },
      };
    },

    // Speed is sampled at most every 0.8 s and smoothed, since the raw rate stalls at each ranged request's
    // boundary; re-hashing data already on disk is no transfer and pins the baseline instead.
    _showProgress({ phase, percent, bytes_done: done, bytes_total: total }) {
      this.progress = percent;
      this.percentText = `${percent}%`;
      const whole = Math.round(percent);
      if (whole !== this._lastTaskbarPct) {
        this._lastTaskbarPct = whole;
        taskbarProgress("normal", whole);
      }
      const now = Date.now();
      const sizes = `${fmtBytes(done)} of ${fmtBytes(total)}`;
      if (phase === "verifying") {
        this.detailText = `Verifying downloaded data… ${sizes}`;
        Object.assign(this, { _lastBytes: done, _lastTime: now, _smoothedSpeed: 0 });
        return;
      }
      if (this._lastTime === 0) {
        Object.assign(this, { _lastBytes: done, _lastTime: now, detailText: sizes });
        return;
      }
      const elapsed = (now - this._lastTime) / 1000;
      if (elapsed < SPEED_SAMPLE_SECONDS) return;
      const speed = (done - this._lastBytes) / elapsed;
      if (speed > 0) {
        this._smoothedSpeed =
          this._smoothedSpeed === 0 ? speed : SPEED_SMOOTHING * speed + (1 - SPEED_SMOOTHING) * this._smoothedSpeed;
        const eta = (total - done) / this._smoothedSpeed;
        this.detailText = `${sizes} · ${fmtBytes(this._smoothedSpeed)}/s · ${fmtEta(eta)}`;
      }
      Object.assign(this, { _lastBytes: done, _lastTime: now });
    },

    // The switch is never disabled: whatever runs belongs to the install being left, so a press ends it and
    // then checks the other install. The generation moves first, before any await.
    async toggleExperimental() {
      if (this._switching) return;
      this._switching = true;
      try {
        this._initGeneration += 1;
        if (this.isDownloading) {
          try {
            await invoke("cancel_update");
          } catch (e) {
            // The core never refuses a cancel; a bridge that failed to deliver it leaves a download running,
            // which the new check's start then reports as already running.
            log("cancel_update failed:", errorText(e));
          }
          this.isDownloading = false;
          taskbarProgress("none");
        }
        try {
          const saved = await invoke("set_experimental", { experimental: !this.experimental });
          this.experimental = saved.experimental === true;
          reporting("setTag", "experimental", String(this.experimental));
        } catch (e) {
          log("set_experimental failed:", errorText(e));
        }
        this.isError = false;
        this.statusHint = "";
        // The old install's sequence is stale and never clears these itself; retry would wait on it forever.
        this._initPromise = null;
        this.isChecking = false;
        await this.retry();
      } finally {
        this._switching = false;
      }
    },

    async retry() {
      if (this._initPromise || this.isChecking || this.isDownloading) return;
      Object.assign(this, { statusText: "Checking for updates…", canPlay: false, canRetry: false, playLabel: "Play" });
      await this.init();
    },

    async applyLauncherUpdateManual() {
      if (this.isApplyingLauncherUpdate || this.isChecking || this.isDownloading) return;
      const previousStatus = this.statusText;
      this.isApplyingLauncherUpdate = true;
      this.statusText = "Updating launcher…";
      try {
        await invoke("apply_launcher_update");
        // Answered: no restart happened.
        Object.assign(this, { isApplyingLauncherUpdate: false, launcherUpdateAvailable: false, statusText: previousStatus });
      } catch (e) {
        const text = errorText(e);
        log("manual launcher update failed:", text);
        Object.assign(this, { isApplyingLauncherUpdate: false, statusText: previousStatus });
        if (text.includes("LAUNCHER_NOT_INSTALLED")) this._requireRepair();
      }
    },

    // The launcher cannot repair its own installation from inside: it opens the installer's address.
    async repairLauncher() {
      const installer = navigator.userAgent.includes("Windows") ? "Pelko-Windows-x86_64.exe" : "Pelko-Linux-x86_64.AppImage";
      try {
        await bridge().opener.openUrl(`${PRODUCTION_ORIGIN}/launcher/${installer}`);
      } catch (e) {
        log("could not open launcher installer:", errorText(e));
        const site = new URL(COMMUNITY_URL).hostname;
        this.statusHint = `Could not open the installer. Download the latest launcher from ${escapeHtml(site)}.`;
      }
    },

    async play() {
      log("launching game…");
      Object.assign(this, { canPlay: false, playLabel: "Launching…", statusText: "Starting Pelko…", statusHint: "" });
      try {
        await invoke("launch_game");
      } catch (e) {
        const text = errorText(e);
        log("launch error:", text);
        this.isError = true;
        if (text.includes("os error 4551")) {
          this.statusText = "Windows blocked Pelko";
          this.statusHint =
            "Smart App Control or a company policy stopped Pelko from starting. On your own PC, open Windows Security, then App & browser control, then Smart App Control settings, turn it off and press Play again.";
        } else {
          this.statusText = "Launch failed";
          this.statusHint = escapeHtml(text);
        }
        Object.assign(this, { canPlay: true, playLabel: "Play" });
      }
    },
  };
}

// The window has no system decorations: the page draws and drives its own, and behaves as a native window
// rather than a web page (no context menu, links open in the desktop's handler).
function installWindowControls() {
  const windowCall = (operation) => fireAndForget(() => bridge().window[operation]());
  document.addEventListener("contextmenu", (e) => e.preventDefault());
  document.querySelector(".titlebar-close")?.addEventListener("click", () => windowCall("close"));
  document.querySelector(".titlebar-min")?.addEventListener("click", () => windowCall("minimize"));
  // The page starts the drag itself: a drag region in the style sheet becomes, on some platforms, a native
  // caption whose right click opens the system menu.
  document.querySelector(".titlebar")?.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.target.closest?.(".titlebar-btn")) return;
    windowCall("startDragging");
  });
  // Delegated: hint links arrive as markup, where inline handlers are inert under the security policy.
  document.addEventListener("click", (e) => {
    const link = e.target.closest?.("[data-open-url]");
    if (!link) return;
    e.preventDefault();
    const address = link.getAttribute("data-open-url");
    fireAndForget(() => bridge().opener.openUrl(address));
  });
}

installWindowControls();
// Started before the component exists, so that its capture of uncaught errors covers the page from the start.
reporting("init", { dsn: PAGE_REPORTING_ADDRESS, environment: "Production" });
document.addEventListener("alpine:init", () => {
  window.Alpine.data("launcher", launcher);
});
