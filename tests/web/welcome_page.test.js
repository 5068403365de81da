"use strict";

const { describe, test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { PAGE, SCRIPT, START, DESKTOP, settle, openPage, fakeBridge, SessionStorage } = require("./harness.js");

const FALLBACK_ORIGIN = "https://app.quillmarsh.com";
const STYLE = fs.readFileSync(path.resolve(__dirname, "../../web/loader.css"), "utf8");

describe("page", () => {
  const doc = new JSDOM(PAGE).window.document;
  const byId = (id) => doc.getElementById(id);

  test("head: language, character set, viewport, title and relative addresses", () => {
    assert.equal(doc.documentElement.lang, "en");
    assert.equal(doc.characterSet, "UTF-8");
    assert.equal(doc.querySelector('meta[name="viewport"]').content, "width=device-width, initial-scale=1");
    assert.equal(doc.title, "Quillmarsh");
    assert.equal(doc.querySelector('link[rel="stylesheet"]').getAttribute("href"), "loader.css");
    assert.equal(doc.querySelector("#mark img").getAttribute("src"), "mark.png");
  });

  // The page's security policy admits the loader script by its digest and nothing inline.
  test("has no inline script, event handler attribute or style attribute, and loads the script last", () => {
    const scripts = [...doc.querySelectorAll("script")];
    assert.deepEqual(
      scripts.map((s) => s.getAttribute("src")),
      ["loader.js"],
    );
    assert.equal(scripts[0].textContent.trim(), "");
    assert.equal(doc.body.lastElementChild, scripts[0]);
    for (const element of doc.querySelectorAll("*")) {
      for (const attribute of element.getAttributeNames()) {
        assert.ok(!/^on/i.test(attribute), `${element.tagName} has the handler ${attribute}`);
        assert.notEqual(attribute, "style", `${element.tagName} has an inline style`);
      }
    }
  });

  test("starting state: what is hidden, what is shown and the texts", () => {
    assert.ok(doc.body.classList.contains("starting"));
    assert.equal(byId("titlebar").tagName, "HEADER");
    const table = [
      ["titlebar", true],
      ["controls", true],
      ["offline", true],
      ["status", false],
      ["progress", false],
    ];
    for (const [id, hidden] of table) assert.equal(byId(id).hidden, hidden, id);
    assert.equal(byId("controls").parentElement, byId("titlebar"));
    assert.equal(byId("tagline").textContent, "Invoice validation, duplicates and planning — in one place.");
    assert.equal(byId("status").textContent, "Connecting…");
    assert.equal(byId("status").getAttribute("aria-live"), "polite");
    assert.equal(byId("progress").children.length, 1);
    assert.equal(byId("retry").textContent, "Try again");
    assert.equal(
      byId("offline").querySelector("p").textContent.replace(/\s+/g, " ").trim(),
      "This computer can't reach Quillmarsh right now. Check the internet connection — " +
        "Quillmarsh opens by itself as soon as it can.",
    );
    const version = byId("version");
    assert.equal(version.tagName, "FOOTER");
    assert.equal(version.textContent, "");
    assert.equal(version.getAttribute("aria-hidden"), "true");
  });

  test("title bar buttons: order, labels, tooltips and 16 x 16 icons", () => {
    const buttons = [...byId("controls").children];
    assert.deepEqual(
      buttons.map((b) => [b.id, b.getAttribute("aria-label"), b.title]),
      [
        ["min", "Minimise", "Minimise"],
        ["max", "Maximise", "Maximise"],
        ["close", "Close", "Close"],
      ],
    );
    for (const button of buttons) {
      assert.equal(button.tagName, "BUTTON");
      const icon = button.querySelector("svg");
      assert.equal(icon.getAttribute("width"), "16");
      assert.equal(icon.getAttribute("height"), "16");
    }
  });

  test("aurora, mark and heading", () => {
    const aurora = byId("aurora");
    assert.equal(aurora.getAttribute("aria-hidden"), "true");
    assert.deepEqual(
      [...aurora.children].map((c) => [c.tagName, c.textContent]),
      [
        ["SPAN", ""],
        ["SPAN", ""],
        ["SPAN", ""],
      ],
    );
    const mark = byId("mark");
    assert.equal(mark.parentElement.tagName, "MAIN");
    assert.ok(mark.children[0].classList.contains("halo"));
    const img = mark.querySelector("img");
    assert.deepEqual([img.alt, img.getAttribute("width"), img.getAttribute("height")], ["", "88", "96"]);
    const words = [...doc.querySelectorAll("h1 > span")];
    assert.equal(words.length, 2);
    assert.ok(words.every((w) => w.classList.contains("word")));
    assert.deepEqual(
      words.map((w) => w.classList.contains("accent")),
      [false, true],
    );
    assert.equal(doc.querySelector("h1").textContent, "Quillmarsh");
  });
});

// The welcome and offline screens may stay up for hours. What is painted again at every frame, and
// how large it is, decides what they cost: blurred layers that drift forever kept a core or more
// busy on a machine without a GPU, while the screen only said "You are offline".
describe("style sheet", () => {
  const sheet = new JSDOM(`<style>${STYLE}</style>`).window.document.styleSheets[0];
  // Every style rule, those inside conditional groups included.
  const rules = [];
  const collect = (list) => {
    for (const rule of list) {
      if (rule.selectorText !== undefined) rules.push(rule);
      else if (rule.cssRules && rule.constructor.name !== "CSSKeyframesRule") collect(rule.cssRules);
    }
  };
  collect(sheet.cssRules);
  const value = (rule, name) => rule.style.getPropertyValue(name);
  const endless = (rule) =>
    /\binfinite\b/.test(value(rule, "animation")) || /\binfinite\b/.test(value(rule, "animation-iteration-count"));

  test("has no blurred layer and keeps no layer for changes to come", () => {
    assert.ok(rules.length > 20, "the style sheet was not read");
    for (const rule of rules) {
      for (const name of ["filter", "backdrop-filter", "-webkit-backdrop-filter"]) {
        assert.doesNotMatch(value(rule, name), /blur\(/, `${rule.selectorText} { ${name} }`);
      }
      assert.equal(value(rule, "will-change"), "", `${rule.selectorText} { will-change }`);
    }
  });

  test("the aurora is a still picture", () => {
    const aurora = rules.filter((rule) => rule.selectorText.includes("#aurora"));
    assert.ok(aurora.length > 0);
    for (const rule of aurora) {
      for (const name of ["animation", "animation-name", "transition"]) {
        assert.equal(value(rule, name), "", `${rule.selectorText} { ${name} }`);
      }
    }
  });

  // Only the ring, the heading's gradient and the progress bar move without end, and on the offline
  // screen, which waits at rest, each of them stops or is not shown.
  test("endless animations are the small ones, and none runs on the offline screen", () => {
    const offline = rules.filter((rule) => rule.selectorText.startsWith("body.is-offline "));
    const moving = rules.filter((rule) => endless(rule) && !rule.selectorText.startsWith("body.is-offline "));
    assert.deepEqual(moving.map((rule) => rule.selectorText).sort(), ["#progress span", ".accent", ".halo"]);
    for (const rule of moving) {
      const parts = rule.selectorText.split(" ");
      const stopped = offline.some((stop) => {
        const target = stop.selectorText.slice("body.is-offline ".length);
        const covers = parts.some((_, i) => parts.slice(0, i + 1).join(" ") === target);
        return (
          covers &&
          (value(stop, "display") === "none" ||
            value(stop, "animation-play-state") === "paused" ||
            /\bpaused\b/.test(value(stop, "animation")))
        );
      });
      assert.ok(stopped, `${rule.selectorText} keeps moving on the offline screen`);
    }
    for (const rule of offline) {
      if (value(rule, "animation") !== "") assert.match(value(rule, "animation"), /\bpaused\b/, rule.selectorText);
    }
  });
});

describe("probe", () => {
  const cases = [
    { name: "address as given", desktop: { appUrl: "https://app.example.test" }, base: "https://app.example.test" },
    { name: "one trailing slash", desktop: { appUrl: "https://app.example.test/" }, base: "https://app.example.test" },
    { name: "several trailing slashes", desktop: { appUrl: "https://app.example.test///" }, base: "https://app.example.test" },
    { name: "no page global", desktop: null, base: FALLBACK_ORIGIN },
    { name: "page global without appUrl", desktop: { version: "1.0.2" }, base: FALLBACK_ORIGIN },
    { name: "empty appUrl", desktop: { appUrl: "" }, base: FALLBACK_ORIGIN },
  ];
  for (const { name, desktop, base } of cases) {
    test(`asks for the icon and opens the dashboard under one "/": ${name}`, async () => {
      const page = openPage({ desktop });
      assert.equal(page.probes.length, 1);
      const [probe] = page.probes;
      assert.equal(probe.url, `${base}/favicon.ico?online=${START}`);
      // A request without a body: the probe must not download whatever the server answers.
      assert.equal(probe.options.method, "HEAD");
      assert.equal(probe.options.mode, "no-cors");
      assert.equal(probe.options.cache, "no-store");
      assert.equal(probe.options.signal.aborted, false);
      probe.respond();
      await page.clock.advanceTo(5000);
      assert.deepEqual(
        page.replaced.map((r) => r.url),
        [`${base}/dashboard`],
      );
    });
  }

  const answers = [
    { name: "200", answer: (p) => p.respond({ status: 200, type: "basic" }), reachable: true },
    { name: "404", answer: (p) => p.respond({ status: 404, type: "basic" }), reachable: true },
    { name: "500", answer: (p) => p.respond({ status: 500, type: "basic" }), reachable: true },
    { name: "opaque", answer: (p) => p.respond({ status: 0, type: "opaque" }), reachable: true },
    { name: "network failure", answer: (p) => p.fail(), reachable: false },
  ];
  for (const { name, answer, reachable } of answers) {
    test(`a ${name} answer counts as ${reachable ? "reachable" : "unreachable"}`, async () => {
      const page = openPage();
      answer(page.probes[0]);
      await page.clock.advanceTo(100);
      assert.equal(page.status(), reachable ? "Opening Quillmarsh…" : "You are offline");
      assert.equal(page.bodyHas("is-offline"), !reachable);
      assert.equal(page.byId("offline").hidden, reachable);
      await page.clock.advanceTo(5000);
      assert.equal(page.replaced.length, reachable ? 1 : 0);
    });
  }

  test("a hanging probe is abandoned at 8000 ms and the next attempt comes 10000 ms later", async () => {
    const page = openPage();
    const first = page.probes[0];
    await page.clock.advanceTo(7999);
    assert.equal(first.options.signal.aborted, false);
    assert.equal(page.status(), "Connecting…");
    await page.clock.advanceTo(8000);
    assert.equal(first.options.signal.aborted, true);
    assert.equal(page.status(), "You are offline");
    assert.ok(page.bodyHas("is-offline"));
    await page.clock.advanceTo(17999);
    assert.equal(page.probes.length, 1);
    await page.clock.advanceTo(18000);
    assert.equal(page.probes.length, 2);
    // The offline screen's own retry says "Connecting…" once its probe has waited 500 ms.
    assert.equal(page.status(), "You are offline");
    await page.clock.advanceTo(18500);
    assert.equal(page.status(), "Connecting…");
    // The offline look stays until a probe answers yes.
    assert.ok(page.bodyHas("is-offline"));
    assert.equal(page.probes[1].url, `https://app.example.test/favicon.ico?online=${START + 18000}`);
    // A late answer of the abandoned request changes nothing.
    first.respond();
    await page.clock.advanceTo(18600);
    assert.equal(page.status(), "Connecting…");
  });

  // Every change of the page is a repaint; a retry that is refused at once must not make one.
  test("a retry refused at once leaves the offline screen untouched", async () => {
    const page = openPage();
    page.probes[0].fail();
    await page.clock.advanceTo(1000);
    const changes = [];
    const observer = new page.dom.window.MutationObserver((records) => changes.push(...records));
    observer.observe(page.doc.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
    for (let i = 1; i <= 3; i += 1) {
      await page.clock.advanceTo(i * 10000 + 30);
      assert.equal(page.probes.length, i + 1);
      page.probes[i].fail();
    }
    await page.clock.advanceTo(39999);
    changes.push(...observer.takeRecords());
    observer.disconnect();
    assert.deepEqual(
      changes.map((c) => `${c.type} ${c.target.id || c.target.nodeName}`),
      [],
    );
    assert.equal(page.status(), "You are offline");
    // A slow answer is said as it comes: the next retry starts at 40030.
    await page.clock.advanceTo(40529);
    assert.equal(page.status(), "You are offline");
    await page.clock.advanceTo(40530);
    assert.equal(page.status(), "Connecting…");
    page.probes[4].fail();
    await page.clock.advanceTo(40600);
    assert.equal(page.status(), "You are offline");
  });

  test("keeps trying every 10000 ms while offline, each probe with a fresh address", async () => {
    const page = openPage();
    for (let i = 0; i < 4; i += 1) {
      page.probes[i].fail();
      await page.clock.advance(10000);
    }
    assert.equal(page.probes.length, 5);
    assert.deepEqual(
      page.probes.map((p) => p.at - START),
      [0, 10000, 20000, 30000, 40000],
    );
    assert.equal(new Set(page.probes.map((p) => p.url)).size, 5);
  });
});

describe("leaving", () => {
  const cases = [
    { name: "fast answer waits for the welcome time", answeredAt: 300, fadeAt: 1800 },
    { name: "answer just at the welcome time", answeredAt: 1800, fadeAt: 1800 },
    { name: "slow answer fades at once", answeredAt: 2500, fadeAt: 2500 },
  ];
  for (const { name, answeredAt, fadeAt } of cases) {
    test(`${name}; the dashboard replaces the page 320 ms after the fade starts`, async () => {
      const page = openPage();
      await page.clock.advanceTo(answeredAt);
      page.probes[0].respond({ status: 404 });
      await page.clock.advanceTo(fadeAt - 1);
      if (fadeAt > answeredAt) assert.equal(page.bodyHas("leaving"), false);
      await page.clock.advanceTo(fadeAt);
      assert.ok(page.bodyHas("leaving"));
      await page.clock.advanceTo(fadeAt + 319);
      assert.equal(page.replaced.length, 0);
      await page.clock.advanceTo(fadeAt + 320);
      assert.deepEqual(page.replaced, [{ url: "https://app.example.test/dashboard", at: START + fadeAt + 320 }]);
    });
  }

  test("after an offline spell, success clears the offline look and no stale retry probes again", async () => {
    const page = openPage();
    page.probes[0].fail();
    await page.clock.advanceTo(3000);
    assert.ok(page.bodyHas("is-offline"));
    page.click("retry");
    assert.equal(page.probes.length, 2);
    page.probes[1].respond();
    await page.clock.advanceTo(3001);
    assert.equal(page.bodyHas("is-offline"), false);
    assert.equal(page.byId("offline").hidden, true);
    assert.equal(page.status(), "Opening Quillmarsh…");
    // Neither the retry scheduled by the first failure nor an "online" event probes again.
    page.online();
    await page.clock.advanceTo(30000);
    assert.equal(page.probes.length, 2);
    assert.equal(page.status(), "Opening Quillmarsh…");
    assert.deepEqual(
      page.replaced.map((r) => r.at - START),
      [3000 + 320],
    );
  });
});

// The program names the page whose load failed in the welcome page's own address. Only a path with
// its query on the web app's origin is taken; anything else falls back to the dashboard.
describe("destination", () => {
  const APP = "https://app.example.test";
  const enc = (to) => "?to=" + encodeURIComponent(to);
  const cases = [
    { name: "none given", search: "", opens: `${APP}/dashboard` },
    { name: "path and query", search: enc("/invoices/42?tab=notes"), opens: `${APP}/invoices/42?tab=notes` },
    { name: "written without escapes", search: "?to=/invoices/42", opens: `${APP}/invoices/42` },
    { name: "the first of two", search: "?to=%2Fa&to=%2F%2Fevil.test", opens: `${APP}/a` },
    { name: "fragment dropped", search: enc("/invoices/42#notes"), opens: `${APP}/invoices/42` },
    { name: "root", search: enc("/"), opens: `${APP}/` },
    { name: "empty", search: "?to=", opens: `${APP}/dashboard` },
    { name: "relative path", search: enc("invoices/42"), opens: `${APP}/dashboard` },
    { name: "another host", search: enc("//evil.test/x"), opens: `${APP}/dashboard` },
    { name: "backslash host", search: enc("/\\evil.test/x"), opens: `${APP}/dashboard` },
    { name: "tab before the host", search: enc("/\t/evil.test/x"), opens: `${APP}/dashboard` },
    { name: "line break before the host", search: enc("/\n/evil.test/x"), opens: `${APP}/dashboard` },
    { name: "absolute on the same origin", search: enc(`${APP}/x`), opens: `${APP}/dashboard` },
    { name: "absolute elsewhere", search: enc("https://evil.test/x"), opens: `${APP}/dashboard` },
    { name: "script address", search: enc("javascript:alert(1)"), opens: `${APP}/dashboard` },
  ];
  for (const { name, search, opens } of cases) {
    test(`${name}: opens ${opens}`, async () => {
      const page = openPage({ search });
      page.probes[0].respond();
      await page.clock.advanceTo(5000);
      assert.deepEqual(
        page.replaced.map((r) => r.url),
        [opens],
      );
    });
  }

  test("markup in the destination stays in the address and never reaches the page", async () => {
    const page = openPage({ search: enc('/x?q=<img src=x onerror="alert(1)">') });
    page.probes[0].fail();
    await page.clock.advanceTo(10001);
    page.probes[1].respond();
    await page.clock.advanceTo(20000);
    assert.equal(page.doc.querySelectorAll("img").length, 1);
    assert.ok(!page.doc.body.innerHTML.includes("onerror"));
    assert.equal(page.replaced.length, 1);
    assert.equal(page.replaced[0].url, `${APP}/x?q=%3Cimg%20src=x%20onerror=%22alert(1)%22%3E`);
  });

  test("a page global that is not a web address leads to its dashboard", async () => {
    const page = openPage({ desktop: { appUrl: "not a url" }, search: enc("/invoices/42") });
    page.probes[0].respond();
    await page.clock.advanceTo(5000);
    assert.deepEqual(
      page.replaced.map((r) => r.url),
      ["not a url/dashboard"],
    );
  });
});

describe("attempts", () => {
  const triggers = [
    ["Try again", (page) => page.click("retry")],
    ['"online" event', (page) => page.online()],
  ];
  for (const [name, trigger] of triggers) {
    test(`${name} is ignored while a probe is in flight and starts an attempt at once after it`, async () => {
      const page = openPage();
      page.probes[0].fail();
      await page.clock.advanceTo(1000);
      trigger(page);
      assert.equal(page.probes.length, 2);
      assert.equal(page.status(), "Connecting…");
      trigger(page);
      trigger(page);
      await page.clock.advanceTo(2000);
      assert.equal(page.probes.length, 2);
      page.probes[1].fail();
      await page.clock.advanceTo(2001);
      assert.equal(page.status(), "You are offline");
      trigger(page);
      assert.equal(page.probes.length, 3);
      assert.equal(page.probes[2].at, START + 2001);
    });
  }

  test("a manual attempt replaces the pending retry rather than adding one", async () => {
    const page = openPage();
    page.probes[0].fail();
    await page.clock.advanceTo(4000); // retry due at 10000
    page.click("retry");
    page.probes[1].fail();
    await page.clock.advanceTo(13999); // new retry due at 14000
    assert.equal(page.probes.length, 2);
    await page.clock.advanceTo(14000);
    assert.equal(page.probes.length, 3);
  });
});

// When the server answers the probe but the page it opened fails to load (connections reset, a
// redirect loop), the program shows the welcome page again in its place. Opening the page again at
// once every time would go round every two seconds for ever, and never say that anything is wrong.
describe("a page that keeps failing", () => {
  const APP = "https://app.example.test";
  const FAILED = "?to=" + encodeURIComponent("/invoices/42");
  const NOTE = "quillmarsh.left";

  // The server answers the page's probe; the page leaves (at most 2120 ms later) and goes away
  // `gone` ms after that.
  async function leaveAndGo(page, gone = 40) {
    page.probes.at(-1).respond();
    await page.clock.advance(2120);
    assert.equal(page.replaced.length, 1, "the page did not leave");
    await page.clock.advance(gone);
    page.hide();
  }

  const offlineAtOnce = (page) => page.probes.length === 0 && page.status() === "You are offline";

  test("the first attempt after a failure is quick; when the page it opened fails again, the screen is offline", async () => {
    const storage = new SessionStorage();
    const start = openPage({ storage });
    await leaveAndGo(start);
    // The dashboard failed: the program shows the welcome page in its place, which tries again at once.
    const second = openPage({ storage, search: "?to=%2Fdashboard", at: start.clock.now + 60 });
    assert.equal(second.probes.length, 1);
    await leaveAndGo(second);
    // It failed again.
    const third = openPage({ storage, search: "?to=%2Fdashboard", at: second.clock.now + 60 });
    assert.ok(offlineAtOnce(third));
    assert.ok(third.bodyHas("is-offline"));
    assert.equal(third.byId("offline").hidden, false);
    await third.clock.advanceTo(9999);
    assert.equal(third.probes.length, 0);
    await third.clock.advanceTo(10000);
    assert.equal(third.probes.length, 1);
    // The server still answers: the page opens the dashboard again, the welcome time long past.
    third.probes[0].respond();
    await third.clock.advanceTo(10320);
    assert.deepEqual(third.replaced, [{ url: `${APP}/dashboard`, at: third.clock.start + 10320 }]);
    third.hide();
    const fourth = openPage({ storage, search: "?to=%2Fdashboard", at: third.clock.now + 500 });
    assert.ok(offlineAtOnce(fourth));
  });

  // What the page before it left behind, and what the page makes of it.
  const notes = [
    { name: "no note, shown for a failed page", search: FAILED, offline: false },
    { name: "start page's departure failed", note: { failures: 0, at: -100 }, search: FAILED, offline: false },
    { name: "quick page's departure failed", note: { failures: 1, at: -100 }, search: FAILED, offline: true },
    { name: "failed to another origin", note: { failures: 1, at: -100 }, search: "", offline: true },
    { name: "note just in time", note: { failures: 1, at: -3000 }, search: FAILED, offline: true },
    { name: "note too old: the web app showed a page", note: { failures: 1, at: -3001 }, search: FAILED, offline: false },
    { name: "note from the future", note: { failures: 1, at: 10 }, search: FAILED, offline: false },
    { name: "failures not a whole number", note: { failures: 1.5, at: -100 }, search: FAILED, offline: false },
    { name: "failures below zero", note: { failures: -1, at: -100 }, search: FAILED, offline: false },
    { name: "failures as text", note: { failures: "1", at: -100 }, search: FAILED, offline: false },
    { name: "no time", note: { failures: 1 }, search: FAILED, offline: false },
    { name: "not JSON", raw: "{", search: FAILED, offline: false },
    { name: "JSON null", raw: "null", search: FAILED, offline: false },
  ];
  for (const { name, note, raw, search, offline } of notes) {
    test(`${name}: ${offline ? "offline at once" : "probes at once"}, and the note is gone`, () => {
      const storage = new SessionStorage();
      if (raw !== undefined) storage.setItem(NOTE, raw);
      else if (note) storage.setItem(NOTE, JSON.stringify({ ...note, at: note.at === undefined ? undefined : START + note.at }));
      const page = openPage({ storage, search });
      assert.equal(offlineAtOnce(page), offline);
      assert.equal(page.probes.length, offline ? 0 : 1);
      assert.equal(storage.getItem(NOTE), null);
    });
  }

  test("storage that cannot be used counts as no note, and the page still leaves", async () => {
    const refusing = {
      getItem() {
        throw new Error("SecurityError");
      },
      setItem() {
        throw new Error("QuotaExceededError");
      },
      removeItem() {
        throw new Error("SecurityError");
      },
    };
    const page = openPage({ storage: refusing, search: FAILED });
    assert.equal(page.probes.length, 1);
    await leaveAndGo(page);
    assert.deepEqual(
      page.replaced.map((r) => r.url),
      [`${APP}/invoices/42`],
    );
  });

  test("only a page that left for the web app leaves a note, when it goes", async () => {
    const storage = new SessionStorage();
    const offline = openPage({ storage });
    offline.probes[0].fail();
    await offline.clock.advanceTo(100);
    offline.hide(); // a link's page took its place
    assert.equal(storage.getItem(NOTE), null);

    const leaving = openPage({ storage, search: FAILED });
    await leaveAndGo(leaving, 700);
    assert.deepEqual(JSON.parse(storage.getItem(NOTE)), { at: leaving.clock.now, failures: 1 });
  });

  const triggers = [
    ["Try again", (page) => page.click("retry")],
    ['"online" event', (page) => page.online()],
  ];
  for (const [name, trigger] of triggers) {
    test(`${name} on that offline screen probes at once`, async () => {
      const storage = new SessionStorage({ [NOTE]: JSON.stringify({ at: START, failures: 1 }) });
      const page = openPage({ storage, search: FAILED });
      await page.clock.advanceTo(2000);
      trigger(page);
      assert.equal(page.probes.length, 1);
      assert.equal(page.status(), "Connecting…");
    });
  }
});

describe("version footer", () => {
  const cases = [
    { name: "version given", desktop: { version: "1.0.2", appUrl: "https://a.test" }, text: "Version 1.0.2" },
    { name: "empty version", desktop: { version: "", appUrl: "https://a.test" }, text: "" },
    { name: "no page global", desktop: null, text: "" },
    { name: "markup in the version is text", desktop: { version: "<b>1</b>" }, text: "Version <b>1</b>" },
  ];
  for (const { name, desktop, text } of cases) {
    test(name, () => {
      const page = openPage({ desktop });
      assert.equal(page.byId("version").textContent, text);
      assert.equal(page.byId("version").children.length, 0);
    });
  }
});

describe("title bar", () => {
  const frame = { maximized: false, fullscreen: false, controls: "custom" };
  const cases = [
    { name: "no bridge", bridge: undefined, bar: false, controls: false },
    { name: "custom controls", bridge: () => fakeBridge({ window_frame: frame }), bar: true, controls: true },
    {
      name: "other controls",
      bridge: () => fakeBridge({ window_frame: { ...frame, controls: "system" } }),
      bar: true,
      controls: false,
    },
    { name: "null answer", bridge: () => fakeBridge({ window_frame: null }), bar: true, controls: false },
    { name: "text answer", bridge: () => fakeBridge({ window_frame: "custom" }), bar: true, controls: false },
    {
      name: "window_frame fails",
      bridge: () => fakeBridge({ window_frame: () => Promise.reject(new Error("unknown command")) }),
      bar: false,
      controls: false,
    },
    {
      name: "bridge throws",
      bridge: () =>
        fakeBridge({
          window_frame: () => {
            throw new Error("broken bridge");
          },
        }),
      bar: false,
      controls: false,
    },
  ];
  for (const { name, bridge, bar, controls } of cases) {
    test(`shown: ${name}`, async () => {
      const page = openPage({ bridge: bridge && bridge() });
      await settle();
      assert.equal(page.byId("titlebar").hidden, !bar);
      assert.equal(page.byId("controls").hidden, !controls);
      // The rest of the page works either way.
      assert.equal(page.probes.length, 1);
    });
  }

  test("asks window_frame once, with empty arguments", async () => {
    const bridge = fakeBridge({ window_frame: frame });
    openPage({ bridge });
    await settle();
    assert.deepEqual(bridge.calls, [{ command: "window_frame", args: {} }]);
  });

  const presses = [
    { name: "single primary press drags", target: "titlebar", button: 0, detail: 1, command: "window_start_drag" },
    { name: "double press maximizes", target: "titlebar", button: 0, detail: 2, command: "window_toggle_maximize" },
    { name: "triple press does nothing", target: "titlebar", button: 0, detail: 3, command: null },
    { name: "secondary button does nothing", target: "titlebar", button: 2, detail: 1, command: null },
    { name: "middle button does nothing", target: "titlebar", button: 1, detail: 2, command: null },
    { name: "press on the gap between buttons drags", target: "controls", button: 0, detail: 1, command: "window_start_drag" },
    { name: "press on a button does nothing", target: "close", button: 0, detail: 1, command: null },
    { name: "double press on a button does nothing", target: "max", button: 0, detail: 2, command: null },
    { name: "press on a button's icon does nothing", target: "#min path", button: 0, detail: 1, command: null },
  ];
  for (const { name, target, button, detail, command } of presses) {
    test(`press: ${name}`, async () => {
      const bridge = fakeBridge({ window_frame: frame });
      const page = openPage({ bridge });
      await settle();
      const element = target.startsWith("#") ? page.doc.querySelector(target) : page.byId(target);
      page.press(element, { button, detail });
      await settle();
      assert.deepEqual(bridge.commands().slice(1), command ? [command] : []);
    });
  }

  const clicks = [
    ["min", "window_minimize"],
    ["max", "window_toggle_maximize"],
    ["close", "window_close"],
  ];
  for (const [id, command] of clicks) {
    test(`button ${id} calls ${command}; a failure is ignored`, async () => {
      const failing = () => Promise.reject(new Error("denied"));
      const bridge = fakeBridge({ window_frame: frame, [command]: failing });
      const page = openPage({ bridge });
      await settle();
      page.click(id);
      await settle();
      assert.deepEqual(bridge.calls.slice(1), [{ command, args: {} }]);
      assert.equal(page.byId("titlebar").hidden, false);
    });
  }
});

describe("in a real window", () => {
  // The script runs as the page loads it: against the page's own global object, leaving no
  // names behind.
  test("reads the page global, probes through the window's fetch and defines no globals", async () => {
    const dom = new JSDOM(PAGE, { url: "https://welcome.test/index.html", runScripts: "outside-only" });
    const win = dom.window;
    const urls = [];
    win.fetch = (url) => {
      urls.push(url);
      return new Promise(() => {});
    };
    win.__QUILLMARSH_DESKTOP__ = DESKTOP;
    const before = new Set(Object.getOwnPropertyNames(win));
    win.eval(SCRIPT);
    await settle();
    const added = Object.getOwnPropertyNames(win).filter((name) => !before.has(name));
    assert.deepEqual(added, []);
    assert.equal(urls.length, 1);
    assert.match(urls[0], /^https:\/\/app\.example\.test\/favicon\.ico\?online=\d+$/);
    assert.equal(win.document.getElementById("version").textContent, "Version 1.0.2");
    assert.equal(win.document.getElementById("titlebar").hidden, true);
    win.close();
  });
});
