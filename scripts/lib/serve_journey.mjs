// The player's journey through `morvane-launcherctl serve`, as the window
// and scripts drive the launcher: JSON-line requests on its input, answers
// and events on its output. The registry rows and the files are checked
// after each step. Prints "ok: ..." or "FAILED: ..." per check and ends with
// "N passed, M failed".
//
// Usage: node serve_journey.mjs <work folder> <launcher data folder> <game folder> <game folder as the launcher names it> -- <launcher command...>
// The launcher command is run with "serve" added; under Wine it is
// `wine morvane-launcherctl.exe`.
import { spawn, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, readdirSync, openSync, closeSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";

const [work, data, game, gameAsNamed, separator, ...launcher] = process.argv.slice(2);
if (separator !== "--" || launcher.length === 0) {
  console.error("usage: node serve_journey.mjs <work> <data> <game> <game as named> -- <launcher command...>");
  process.exit(2);
}
const db = join(data, "launcher.sqlite3");
const email = "player@morvane.test";
const password = "Morvane-Demo-2024";
// Every line any serve process wrote, to look for secrets at the end.
const written = [];
let passed = 0;
let failed = 0;

function check(what, condition, shown) {
  if (condition) {
    passed += 1;
    console.log(`ok: ${what}`);
  } else {
    failed += 1;
    console.log(`FAILED: ${what}`);
    if (shown !== undefined) console.log(`  got: ${typeof shown === "string" ? shown : JSON.stringify(shown)}`);
  }
}

function rows(sql) {
  if (!existsSync(db)) return [];
  const text = execFileSync("sqlite3", ["-json", db, sql], { encoding: "utf8" });
  return text.trim() === "" ? [] : JSON.parse(text);
}

function filesBelow(root, prefix = "") {
  const found = [];
  for (const entry of readdirSync(root, { withFileTypes: true })) {
    const relative = prefix + entry.name;
    if (entry.isDirectory()) found.push(...filesBelow(join(root, entry.name), relative + "/"));
    else found.push(relative);
  }
  return found;
}

// What the registry records for the product is exactly what lies in its folder.
function recordedFilesMatch(productId, root) {
  const recorded = rows(`SELECT relative_path, sha256, size FROM installed_files WHERE product_id = '${productId}'`);
  if (recorded.length === 0 || !existsSync(root)) return false;
  const onDisk = filesBelow(root).sort();
  const names = recorded.map((r) => r.relative_path).sort();
  if (JSON.stringify(onDisk) !== JSON.stringify(names)) return false;
  return recorded.every((r) => {
    const bytes = readFileSync(join(root, r.relative_path));
    return bytes.length === r.size && createHash("sha256").update(bytes).digest("hex") === r.sha256;
  });
}

// One `serve` process: call() sends a request and resolves with its answer
// line; events are kept in order.
class Serve {
  constructor(errorLog) {
    const stderr = openSync(errorLog, "a");
    this.child = spawn(launcher[0], [...launcher.slice(1), "serve"], { stdio: ["pipe", "pipe", stderr] });
    closeSync(stderr);
    this.next = 1;
    this.waiting = new Map();
    this.events = [];
    this.lines = [];
    this.ended = new Promise((resolve) => this.child.on("exit", (code) => resolve(code)));
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      this.lines.push(line);
      written.push(line);
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        console.log(`  serve wrote a line that is not JSON: ${line}`);
        return;
      }
      if ("event" in message) this.events.push(message);
      else this.waiting.get(message.id)?.(message);
    });
  }

  call(command, args = {}, seconds = 120) {
    const id = this.next++;
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ id, error: `no answer to ${command} in ${seconds} s` }), seconds * 1000);
      this.waiting.set(id, (answer) => {
        clearTimeout(timer);
        resolve(answer);
      });
      this.child.stdin.write(JSON.stringify({ id, command, args }) + "\n");
    });
  }

  async quit() {
    this.child.stdin.end();
    return this.ended;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function eventually(condition, seconds = 20) {
  for (let waited = 0; waited < seconds * 1000; waited += 100) {
    if (await condition()) return true;
    await sleep(100);
  }
  return false;
}

const errorLog = join(work, "serve.err");
let serve = new Serve(errorLog);
const restored = await serve.call("auth_restore");
check("a new launcher starts signed out", restored.ok?.status === "anonymous", restored);
const wrong = await serve.call("auth_login", { request: { email, password: "wrong-password-1", rememberMe: true } });
check("a wrong password is refused by the service", wrong.error?.startsWith("API returned HTTP 401 Unauthorized: "), wrong);
const login = await serve.call("auth_login", { request: { email, password, rememberMe: true } });
check("sign in, remembered", login.ok?.status === "authenticated" && login.ok?.user?.email === email, login);
check("serve ends at the end of its input", (await serve.quit()) === 0);

serve = new Serve(errorLog);
const again = await serve.call("auth_restore");
check("the next launcher restores the session from the Credential Manager",
  again.ok?.status === "authenticated" && again.ok?.user?.email === email, again);

const catalog = await serve.call("get_catalog");
const products = catalog.ok?.products ?? [];
const morv = products.find((p) => p.slug === "morv");
const replays = products.find((p) => p.slug === "replays");
check("the catalog lists Morvane and the modification, neither installed",
  morv && replays && catalog.ok.installations.every((i) => i.state !== "installed"), catalog);
if (!morv || !replays) {
  await serve.quit();
  console.log(`${passed} passed, ${failed + 1} failed`);
  process.exit(1);
}
const morvArgs = { productId: morv.id };
const replaysArgs = { productId: replays.id };

const installed = await serve.call("install_product", {
  request: { productId: morv.id, productIdentifier: "morv", version: morv.version },
});
const managedAsNamed = rows("SELECT installation_path FROM installed_products WHERE slug = 'morv'")[0]?.installation_path;
check("install Morvane into the launcher's folder",
  installed.ok?.installationPath === managedAsNamed && /^C:\\users\\.*\\apps\\morv\\versions\\/.test(managedAsNamed ?? "") &&
    installed.ok?.canLaunch === true, installed);
const phases = serve.events
  .filter((e) => e.event === "installation-progress" && e.payload.productId === morv.id)
  .map((e) => e.payload.phase);
check("its phases came in order", JSON.stringify(phases) === JSON.stringify(["downloading", "installing", "completed"]), phases);
check("the transfer reported its progress", serve.events.some((e) => e.event === "download-progress"));
const managed = join(data, "apps/morv/versions", morv.version);
check("the registry records Morvane's files as they lie on disk", recordedFilesMatch(morv.id, managed));
check("Morvane is recorded as installed",
  JSON.stringify(rows("SELECT slug, version, status FROM installed_products")) ===
    JSON.stringify([{ slug: "morv", version: morv.version, status: "installed" }]));

const mod = await serve.call("install_product", {
  request: { productId: replays.id, productIdentifier: "replays", version: replays.version, selectedDirectory: gameAsNamed },
});
check("install the modification into the game's folder (a name in Cyrillic)",
  mod.ok?.installationPath === `${gameAsNamed}\\mods\\replays`, mod);
check("the registry records the modification's files as they lie in the game's folder",
  recordedFilesMatch(replays.id, join(game, "mods/replays")));
const after = await serve.call("get_catalog");
check("the catalog shows both installed",
  after.ok?.installations.filter((i) => i.state === "installed").length === 2, after);

const launched = await serve.call("launch_product", morvArgs);
check("launch Morvane", "ok" in launched && launched.ok === null, launched);
check("the stand-in signed in with the launcher's code",
  await eventually(() => /^signed in as Стрелок <player@morvane\.test>/m.test(readFileSync(errorLog, "utf8"))),
  readFileSync(errorLog, "utf8"));
const running = await serve.call("product_runtime", morvArgs);
check("its runtime says it runs", running.ok?.running === true, running);
const refused = await serve.call("uninstall_product", morvArgs);
check("uninstalling a running Morvane is refused", refused.error?.code === "MORVANE_RUNNING", refused);
const stopped = await serve.call("stop_product", morvArgs);
check("stop Morvane", "ok" in stopped && stopped.ok === null, stopped);
const idle = await serve.call("product_runtime", morvArgs);
check("its runtime says it has stopped", idle.ok?.running === false, idle);

const removedMod = await serve.call("uninstall_product", replaysArgs);
check("uninstall the modification", removedMod.ok?.productId === replays.id, removedMod);
check("its files are gone and the game's folder stays", existsSync(game) && !existsSync(join(game, "mods/replays")));
const removedMorv = await serve.call("uninstall_product", morvArgs);
check("uninstall Morvane", removedMorv.ok?.productId === morv.id, removedMorv);
check("Morvane's folder is gone", !existsSync(managed));
const left = rows("SELECT (SELECT count(*) FROM installed_products) AS products, (SELECT count(*) FROM installed_files) AS files");
check("the registry is empty again", left[0]?.products === 0 && left[0]?.files === 0, left);

const out = await serve.call("auth_logout");
check("sign out", out.ok?.status === "anonymous", out);
check("serve ends at the end of its input", (await serve.quit()) === 0);
check("every line serve wrote is one JSON object",
  serve.lines.every((line) => line.startsWith("{") && !line.endsWith("\r")));
serve = new Serve(errorLog);
const gone = await serve.call("auth_restore");
check("the next launcher starts signed out", gone.ok?.status === "anonymous", gone);
await serve.quit();

const secrets = readFileSync(errorLog, "utf8") + written.join("\n");
check("the password appears in no output", !secrets.includes(password));
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
