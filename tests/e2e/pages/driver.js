// Page driver of the development service: runs the scripts a test queues for this page and
// posts their outcomes back. Loaded by every page the service serves.
(() => {
  const page = crypto.randomUUID();
  const AsyncFunction = (async () => {}).constructor;

  const post = (path, body) =>
    fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  const report = (kind, data = {}) =>
    post("/dev/report", { kind, page, url: location.href, ...data }).catch(() => {});
  window.devPage = Object.freeze({ id: page, report });

  async function run(job) {
    try {
      const value = await new AsyncFunction(job.js)();
      JSON.stringify(value); // an unserialisable value is the script's failure, not the driver's
      return { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      return { ok: false, error: String(error) };
    }
  }

  async function poll() {
    for (;;) {
      let response;
      try {
        response = await fetch(`/dev/next?page=${page}`, { cache: "no-store" });
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 500));
        continue;
      }
      if (response.status !== 200) continue;
      const job = await response.json();
      // Not awaited: a script whose promise never settles must not stall the next ones.
      run(job).then((outcome) => post("/dev/result", { page, id: job.id, ...outcome }).catch(() => {}));
    }
  }

  addEventListener("pagehide", () => navigator.sendBeacon("/dev/gone", JSON.stringify({ page })));
  report("load", {
    isDesktopShell: window.isDesktopShell === true,
    hasBridge: typeof window.__SHELL_INTERNALS__?.invoke === "function",
  });
  poll();
})();
