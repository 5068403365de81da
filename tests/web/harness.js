// Runs the welcome page's script against the real page in jsdom, with a clock, a server and a
// location that the test controls.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");

const WEB = path.resolve(__dirname, "../../web");
const PAGE = fs.readFileSync(path.join(WEB, "index.html"), "utf8");
const SCRIPT = fs.readFileSync(path.join(WEB, "loader.js"), "utf8");

// An arbitrary epoch time for the script's start, so probe addresses are predictable.
const START = 1_700_000_000_000;

// Lets pending promise callbacks run; bounded, never waits on a timer.
async function settle() {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

// Timers that run only when the test moves the clock, in time order (ties in the order set).
class FakeClock {
  constructor(now) {
    this.start = now;
    this.now = now;
    this.timers = new Map();
    this.nextId = 1;
    this.setTimeout = (fn, ms = 0) => {
      const id = this.nextId++;
      this.timers.set(id, { id, at: this.now + Math.max(0, Number(ms) || 0), fn });
      return id;
    };
    this.clearTimeout = (id) => {
      this.timers.delete(id);
    };
  }

  async advance(ms) {
    const end = this.now + ms;
    for (;;) {
      await settle();
      let next = null;
      for (const timer of this.timers.values()) {
        if (timer.at <= end && (next === null || timer.at < next.at)) next = timer;
      }
      if (next === null) break;
      this.timers.delete(next.id);
      this.now = next.at;
      next.fn();
    }
    this.now = end;
    await settle();
  }

  // Moves the clock to `elapsed` ms after the script's start.
  async advanceTo(elapsed) {
    await this.advance(this.start + elapsed - this.now);
  }
}

// A page bridge that records every call and answers from `answers`: a value, or a function
// giving the answer (or throwing, or returning a rejected promise).
function fakeBridge(answers = {}) {
  const calls = [];
  return {
    calls,
    commands: () => calls.map((call) => call.command),
    invoke(command, args) {
      calls.push({ command, args });
      const answer = answers[command];
      return typeof answer === "function" ? answer() : Promise.resolve(answer === undefined ? null : answer);
    },
  };
}

const DESKTOP = Object.freeze({ version: "1.0.2", appUrl: "https://app.example.test", os: "linux" });

// The session storage of the program's own pages, which outlives each page: a map of texts.
class SessionStorage {
  constructor(items = {}) {
    this.items = new Map(Object.entries(items));
  }

  getItem(key) {
    return this.items.has(key) ? this.items.get(key) : null;
  }

  setItem(key, value) {
    this.items.set(key, String(value));
  }

  removeItem(key) {
    this.items.delete(key);
  }
}

// Opens the page and runs its script. `desktop` is the page global (`null`: absent), `bridge`
// the page-command bridge (absent unless given), `search` the query of the page's own address
// ("?to=…"), `storage` the session storage (a fresh one unless given), `at` the time at which the
// script starts. Every probe waits until the test answers it.
function openPage({ desktop = DESKTOP, bridge, search = "", storage = new SessionStorage(), at = START } = {}) {
  const dom = new JSDOM(PAGE, { url: "https://welcome.test/index.html" });
  const clock = new FakeClock(at);
  const probes = [];
  const replaced = [];
  const win = {
    document: dom.window.document,
    addEventListener: dom.window.addEventListener.bind(dom.window),
    AbortController: dom.window.AbortController,
    URL: dom.window.URL,
    URLSearchParams: dom.window.URLSearchParams,
    Date: { now: () => clock.now },
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    fetch(url, options) {
      return new Promise((resolve, reject) => {
        probes.push({
          url,
          options,
          at: clock.now,
          respond: (response = { status: 200, type: "basic" }) => resolve(response),
          fail: () => reject(new TypeError("Failed to fetch")),
        });
      });
    },
    location: { search, replace: (url) => replaced.push({ url, at: clock.now }) },
    sessionStorage: storage,
  };
  if (desktop !== null) win.__QUILLMARSH_DESKTOP__ = desktop;
  if (bridge) win.__QUILLMARSH_IPC__ = bridge;

  new Function("window", SCRIPT)(win);

  const doc = dom.window.document;
  const byId = (id) => doc.getElementById(id);
  return {
    dom,
    doc,
    byId,
    clock,
    probes,
    replaced,
    status: () => byId("status").textContent,
    bodyHas: (name) => doc.body.classList.contains(name),
    click: (id) => byId(id).dispatchEvent(new dom.window.MouseEvent("click", { bubbles: true, button: 0 })),
    online: () => dom.window.dispatchEvent(new dom.window.Event("online")),
    // The page goes away: another document takes its place in the window.
    hide: () => dom.window.dispatchEvent(new dom.window.Event("pagehide")),
    press: (target, init) =>
      target.dispatchEvent(new dom.window.MouseEvent("mousedown", { bubbles: true, cancelable: true, ...init })),
  };
}

module.exports = { PAGE, SCRIPT, START, DESKTOP, settle, openPage, fakeBridge, SessionStorage };
