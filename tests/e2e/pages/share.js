// New-share page: with ?desktop=pending it takes over the files the desktop shell holds,
// uploads each one with its SHA-256 and then tells the shell to forget them.
(() => {
  const list = document.getElementById("files");
  const status = document.getElementById("status");
  const invoke = (cmd, args) => window.__SHELL_INTERNALS__.invoke(cmd, args);

  const hex = (buffer) =>
    [...new Uint8Array(buffer)].map((byte) => byte.toString(16).padStart(2, "0")).join("");

  function toBytes(numbers) {
    const isByte = (n) => Number.isInteger(n) && n >= 0 && n <= 255;
    if (!Array.isArray(numbers) || !numbers.every(isByte)) {
      throw new Error("read_file_bytes did not answer an array of byte numbers");
    }
    return Uint8Array.from(numbers);
  }

  function show(files) {
    list.replaceChildren(...files.map((file) => {
      const item = document.createElement("li");
      item.textContent = `${file.name} (${file.size} bytes)`;
      return item;
    }));
  }

  async function upload(file, item) {
    const bytes = toBytes(await invoke("read_file_bytes", { path: file.path }));
    const sha256 = hex(await crypto.subtle.digest("SHA-256", bytes));
    const query = new URLSearchParams({
      name: file.name, path: file.path, size: String(file.size),
      length: String(bytes.length), sha256,
    });
    const response = await fetch(`/app/shares/upload?${query}`, {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream" },
      body: bytes,
    });
    if (!response.ok) {
      throw new Error(`upload of ${file.name} refused: ${await response.text()}`);
    }
    item.className = "shared";
    return { ...file, length: bytes.length, sha256 };
  }

  async function sharePending() {
    if (!window.isDesktopShell) throw new Error("not running in the desktop shell");
    status.textContent = "Reading files…";
    const files = await invoke("get_pending_files");
    show(files);
    const shared = [];
    for (const [index, file] of files.entries()) {
      shared.push(await upload(file, list.children[index]));
    }
    await invoke("clear_pending_files");
    status.textContent = "shared";
    devPage.report("share-done", { files: shared });
  }

  if (new URLSearchParams(location.search).get("desktop") === "pending") {
    sharePending().catch((error) => {
      status.textContent = `error: ${error}`;
      devPage.report("share-error", { error: String(error) });
    });
  }
})();
