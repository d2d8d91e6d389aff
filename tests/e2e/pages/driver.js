// Page driver of the development service: runs the scripts a test queues for this page and
// posts their outcomes back. Loaded by every page the service serves, and by the development
// binary's local page, which names the service it reports to.
(() => {
  const service = document.currentScript?.dataset.service ?? "";
  const page = crypto.randomUUID();
  const AsyncFunction = (async () => {}).constructor;

  const post = (path, body) =>
    fetch(service + path, {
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

  // A navigation that the page starts stops the page's loads, the outcome's too, even when it
  // ends in a 204 and the page stays: post again until the outcome lands.
  async function deliver(outcome) {
    for (let attempt = 0; attempt < 100; attempt++) {
      try {
        if ((await post("/dev/result", outcome)).ok) return;
      } catch {}
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  async function poll() {
    let seen = 0;
    for (;;) {
      let response;
      try {
        response = await fetch(`${service}/dev/next?page=${page}&seen=${seen}`, { cache: "no-store" });
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 500));
        continue;
      }
      if (response.status !== 200) {
        // An empty answer ends a long poll; one that comes at once (a service stopping) must
        // not turn the poll into a busy loop.
        await new Promise((resolve) => setTimeout(resolve, 200));
        continue;
      }
      let job;
      try {
        job = await response.json();
      } catch {
        continue;  // the answer was stopped: the job comes again
      }
      seen = job.id;
      // Not awaited: a script whose promise never settles must not stall the next ones.
      run(job).then((outcome) => deliver({ page, id: job.id, ...outcome }));
    }
  }

  addEventListener("pagehide", (event) => {
    if (!event.persisted) navigator.sendBeacon(`${service}/dev/gone`, JSON.stringify({ page }));
  });
  addEventListener("pageshow", (event) => {
    if (event.persisted) report("restored");
  });
  report("load", {
    isDesktopShell: window.isDesktopShell === true,
    hasBridge: typeof window.__SHELL_INTERNALS__?.invoke === "function",
  });
  poll();
})();
