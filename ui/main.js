// The launcher page's logic: the component `launcher` that the markup binds, and the wording of failures.

// Build settings, filled in when the page is built.
const COMMUNITY_URL = "@PELKO_COMMUNITY_URL@";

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

// The component's state, as the markup binds it.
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
  };
}

document.addEventListener("alpine:init", () => {
  window.Alpine.data("launcher", launcher);
});
