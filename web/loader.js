// The welcome page: shows the mark while it checks that the web app's server answers, then fades
// out and replaces itself with the web app. While the server cannot be reached it turns into an
// offline screen and keeps trying. The program also shows it in place of a web-app page that failed
// to load, naming that page in this page's own address, so that it opens the page once the server
// answers. It also drives the window's own title bar, since the window has no system one.
//
// Everything is read from the `window` object it is given (document, fetch, timers, clock,
// location, session storage), so that the tests can run it against a stand-in window; it defines
// no globals.
(function (win) {
  "use strict";

  // Shortest time from the script's start to the start of the fade.
  const WELCOME_MS = 1800;
  // A probe not answered by then is abandoned and counts as unreachable.
  const PROBE_LIMIT_MS = 8000;
  // Wait before the next attempt after an unreachable result.
  const RETRY_MS = 10000;
  // How long a retry that the offline screen makes by itself waits before it says "Connecting…".
  const QUIET_MS = 500;
  // From the start of the fade to the replacement of the page.
  const LEAVE_MS = 320;
  // Used when the page global carries no address (a page opened outside the app).
  const DEFAULT_APP_URL = "https://app.quillmarsh.com";
  // The note that a page which left for the web app leaves behind in the session storage of the
  // program's own pages as it goes: when it went, and how many pages in a row had failed before.
  const LEFT_KEY = "quillmarsh.left";
  // A page that starts this soon after a page went away for the web app stands in for the page that
  // was opened: the program put it there because that page failed to load. A page the web app
  // showed and left for a failing one later is not counted, unless that came just as quickly.
  const STAND_IN_MS = 3000;

  const doc = win.document;
  const now = () => win.Date.now();
  const byId = (id) => doc.getElementById(id);
  const ignore = () => {};

  const started = now();
  const pageGlobal = win.__QUILLMARSH_DESKTOP__;
  const info = pageGlobal !== null && typeof pageGlobal === "object" ? pageGlobal : {};
  let appUrl = info.appUrl === undefined || info.appUrl === null || String(info.appUrl) === ""
    ? DEFAULT_APP_URL
    : String(info.appUrl);
  appUrl = appUrl.replace(/\/+$/, "");
  const target = destination();
  // How many loads in a row have failed up to this page: none at start, one when the program shows
  // it in place of a web-app page that failed ("?to=…"), and one more than the page before when it
  // stands in for the page that a welcome page opened (see STAND_IN_MS).
  const failures = failuresSoFar();
  let timer = null;
  let busy = false;
  // Set once the server has answered: from then on the page is on its way out, and a late
  // retry or "online" event must not probe again nor turn the fading page offline.
  let opening = false;
  // Set as the page replaces itself with the web app.
  let left = false;

  // Where the page goes once the server answers: the page named by the "to" parameter of this
  // page's own address ("index.html?to=%2Finvoices%2F42%3Ftab%3Dnotes") when it is a path, with its
  // query, on the web app's own origin; anything else (no parameter, another origin, "//host",
  // "/\host", a scheme of its own) leads to the dashboard. The value only ever becomes the address
  // to open, never text or markup of this page.
  function destination() {
    const dashboard = appUrl + "/dashboard";
    try {
      const to = new win.URLSearchParams(win.location.search).get("to");
      if (to === null || !to.startsWith("/") || to.startsWith("//") || to.startsWith("/\\")) return dashboard;
      const base = new win.URL(appUrl + "/");
      // The origin test is what keeps the page on the web app: the parser drops tabs and line
      // breaks and reads "\" as "/" in web addresses, so "/<tab>/host" resolves to another origin.
      const url = new win.URL(to, base);
      if (!/^https?:$/.test(base.protocol) || url.origin !== base.origin) return dashboard;
      return url.origin + url.pathname + url.search;
    } catch (error) {
      return dashboard;
    }
  }

  // Reads and removes the note of the page that went before (see LEFT_KEY). Storage that cannot be
  // used, or a note that is not one, counts as no note.
  function failuresSoFar() {
    let note = null;
    try {
      const text = win.sessionStorage.getItem(LEFT_KEY);
      win.sessionStorage.removeItem(LEFT_KEY);
      note = JSON.parse(text);
    } catch (error) {
      // no note
    }
    if (note !== null && typeof note === "object" && Number.isSafeInteger(note.failures) && note.failures >= 0) {
      const since = now() - Number(note.at);
      if (since >= 0 && since <= STAND_IN_MS) return note.failures + 1;
    }
    return new win.URLSearchParams(win.location.search).has("to") ? 1 : 0;
  }

  // As the page goes, once it has left for the web app: the note for the page that may stand in.
  function noteLeaving() {
    if (!left) return;
    try {
      win.sessionStorage.setItem(LEFT_KEY, JSON.stringify({ at: now(), failures }));
    } catch (error) {
      // Without storage the page behaves as if nothing had failed before it.
    }
  }

  // Writing the same text again would still lay out and repaint the line.
  function setStatus(text) {
    const status = byId("status");
    if (status && status.textContent !== text) status.textContent = text;
  }

  function setOffline(offline) {
    doc.body.classList.toggle("is-offline", offline);
    const panel = byId("offline");
    if (panel) panel.hidden = !offline;
  }

  // Calls a page command of the app; without the bridge every call fails at once.
  function call(command) {
    const ipc = win.__QUILLMARSH_IPC__;
    if (!ipc || typeof ipc.invoke !== "function") return Promise.reject(new Error("no ipc"));
    try {
      return Promise.resolve(ipc.invoke(command, {}));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // Whether the web app's server answers. Any response counts, an opaque one or an error status
  // included, so a request that needs no permission of the server ("no-cors") is enough. The
  // icon is asked for because the same server serves the pages the window opens next. HEAD, which
  // "no-cors" allows, carries no body: the probe costs the same whatever the server would send.
  // The probe gives its answer at the time limit even if the request ignores being aborted.
  function reachable() {
    return new Promise((resolve) => {
      const controller = new win.AbortController();
      let limit = null;
      let settled = false;
      const finish = (answer) => {
        if (settled) return;
        settled = true;
        win.clearTimeout(limit);
        resolve(answer);
      };
      limit = win.setTimeout(() => {
        controller.abort();
        finish(false);
      }, PROBE_LIMIT_MS);
      try {
        const url = appUrl + "/favicon.ico?online=" + now();
        Promise.resolve(
          win.fetch(url, { method: "HEAD", mode: "no-cors", cache: "no-store", signal: controller.signal }),
        ).then(
          () => finish(true),
          () => finish(false),
        );
      } catch (error) {
        finish(false);
      }
    });
  }

  function leave() {
    doc.body.classList.add("leaving");
    win.setTimeout(() => {
      left = true;
      win.location.replace(target);
    }, LEAVE_MS);
  }

  function cancelRetry() {
    if (timer !== null) {
      win.clearTimeout(timer);
      timer = null;
    }
  }

  // `quietly`: the offline screen's own retry. A probe refused at once (no network, the server down)
  // then leaves the screen exactly as it was: saying "Connecting…" for a few milliseconds and "You
  // are offline" again would repaint it twice every ten seconds for nobody to read, and on a machine
  // that draws without a GPU each repaint wakes the renderer's threads hundreds of times. A probe
  // that takes longer says so after QUIET_MS. The user's "Try again" and the "online" event say it
  // at once.
  function attempt(quietly = false) {
    if (busy || opening) return;
    busy = true;
    let saying = null;
    if (quietly) saying = win.setTimeout(() => setStatus("Connecting…"), QUIET_MS);
    else setStatus("Connecting…");
    reachable().then((answer) => {
      busy = false;
      win.clearTimeout(saying);
      if (answer) {
        opening = true;
        setOffline(false);
        setStatus("Opening Quillmarsh…");
        win.setTimeout(leave, Math.max(0, WELCOME_MS - (now() - started)));
      } else {
        goOffline();
      }
    });
  }

  function goOffline() {
    setOffline(true);
    setStatus("You are offline");
    cancelRetry();
    timer = win.setTimeout(() => {
      timer = null;
      attempt(true);
    }, RETRY_MS);
  }

  // The title bar needs the window commands: without the bridge, or when the shell does not
  // answer "window_frame", it stays hidden and the shell keeps its own frame.
  function setUpTitlebar() {
    const bar = byId("titlebar");
    if (!win.__QUILLMARSH_IPC__ || !bar) return;
    const controls = byId("controls");

    call("window_frame").then((frame) => {
      bar.hidden = false;
      if (controls && frame !== null && typeof frame === "object" && frame.controls === "custom") {
        controls.hidden = false;
      }
    }, ignore);

    bar.addEventListener("mousedown", (event) => {
      if (event.button !== 0) return;
      const target = event.target;
      if (target && typeof target.closest === "function" && target.closest("button")) return;
      if (event.detail === 2) call("window_toggle_maximize").catch(ignore);
      else if (event.detail === 1) call("window_start_drag").catch(ignore);
    });

    const commands = { min: "window_minimize", max: "window_toggle_maximize", close: "window_close" };
    for (const [id, command] of Object.entries(commands)) {
      const button = byId(id);
      if (button) button.addEventListener("click", () => call(command).catch(ignore));
    }
  }

  const version = byId("version");
  if (version && info.version !== undefined && info.version !== null && String(info.version) !== "") {
    version.textContent = "Version " + String(info.version);
  }
  setUpTitlebar();
  const retry = byId("retry");
  if (retry) retry.addEventListener("click", () => attempt());
  win.addEventListener("online", () => attempt());
  win.addEventListener("pagehide", noteLeaving);
  // A page that a welcome page opened failed again: the server answers the probe but not with the
  // page, so a probe now would only open it again, and the window would go round every two seconds
  // without a word. This attempt counts as unreachable instead; the next comes after the retry
  // delay, or at once on "Try again" or "online". The first attempt after a failure stays quick.
  if (failures >= 2) goOffline();
  else attempt();
})(window);
