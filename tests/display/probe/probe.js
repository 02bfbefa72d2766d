// Marks the page as loaded; the tests drive everything else from native code.
window.probeLoaded = true;
