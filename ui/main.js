// First face of the launcher: the logo and the launcher's version. The real page arrives later.
const bridge = window.__PELKO__;

document.addEventListener("alpine:init", () => {
  window.Alpine.data("launcher", () => ({
    version: "",
    async init() {
      if (!bridge) return;
      try {
        this.version = await bridge.app.getVersion();
      } catch {
        this.version = "";
      }
    },
  }));
});
