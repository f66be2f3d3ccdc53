// Renders the built page in Debian's chromium and checks what jsdom cannot:
// computed sizes and colours, the fonts that load, and the motion rules.
// Usage: node browser-check/run.mjs <built page folder>
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const distDir = resolve(process.argv[2] ?? join(here, "..", "dist"));
const resultsDir = join(here, "..", "test-results");
mkdirSync(resultsDir, { recursive: true });

const SCRIPT_CEILING = 314_871;
const STYLE_CEILING = 69_998;
const FONT_FILES = [
  "ibm-plex-sans-latin-400-normal",
  "ibm-plex-sans-latin-500-normal",
  "ibm-plex-sans-latin-600-normal",
  "ibm-plex-sans-latin-700-normal",
  "ibm-plex-mono-latin-400-normal",
  "ibm-plex-mono-latin-500-normal",
  "ibm-plex-mono-latin-600-normal",
  "barlow-condensed-latin-600-normal",
  "barlow-condensed-latin-700-normal",
  "barlow-condensed-latin-800-normal",
];
// The window's policy, as the shell sends it with the document.
const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; " +
  "font-src 'self'; connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; frame-src 'none'";

const USER = { id: "u-1", name: "Ada Lovelace", email: "ada@example.com", emailVerified: true, provider: "google" };
const ALL = { apple: true, google: true, microsoft: true };

function listFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? listFiles(path) : [relative(distDir, path)];
  });
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

function assertEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

// --- the static server -------------------------------------------------------

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
const requested = [];

function startServer() {
  const files = new Map(listFiles(distDir).map((path) => ["/" + path, readFileSync(join(distDir, path))]));
  const script = [...files.keys()].find((key) => key.endsWith(".js"));
  const digest = script && createHash("sha256").update(files.get(script)).digest("base64");
  const policy = POLICY.replace("script-src 'self'", `script-src 'self' 'sha256-${digest}'`);
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    requested.push(path);
    // Like the shell: a path that is not in the table gets the document.
    const key = files.has(path) ? path : "/index.html";
    const type = TYPES[key.slice(key.lastIndexOf("."))] ?? "application/octet-stream";
    const headers = { "content-type": type, "cache-control": "no-store" };
    if (type === "text/html") headers["content-security-policy"] = policy;
    response.writeHead(200, headers);
    response.end(files.get(key));
  });
  return new Promise((resolveServer) => server.listen(0, "127.0.0.1", () => resolveServer(server)));
}

// --- the fake page object ----------------------------------------------------

// Installed before any page script. Commands named in `answers` answer at
// once; the others stay open until the check settles them with __settle.
function installFakeShell(answers) {
  const open = [];
  window.__calls = [];
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  window.__settle = (command, how, value) => {
    const index = open.findIndex((call) => call.command === command);
    if (index < 0) throw new Error(`no open ${command}`);
    const [call] = open.splice(index, 1);
    call[how](value);
  };
  window.isQuillmoorShell = true;
  window.quillmoorShell = {
    invoke(command, args) {
      window.__calls.push({ command, args });
      return new Promise((resolve, reject) => {
        const answer = answers[command];
        if (!answer) open.push({ command, resolve, reject });
        else if ("reject" in answer) reject(answer.reject);
        else resolve(answer.resolve);
      });
    },
  };
}

// --- measuring helpers run in the page ---------------------------------------

// Any CSS colour, whatever form the engine computes it in, painted over black
// and over white: six channels that pin down colour and alpha to about one step.
function colourInPage(css) {
  const canvas = document.createElement("canvas");
  canvas.width = 2;
  canvas.height = 1;
  const context = canvas.getContext("2d");
  context.fillStyle = "#000";
  context.fillRect(0, 0, 1, 1);
  context.fillStyle = "#fff";
  context.fillRect(1, 0, 1, 1);
  context.fillStyle = css;
  context.fillRect(0, 0, 2, 1);
  const d = context.getImageData(0, 0, 2, 1).data;
  return [d[0], d[1], d[2], d[4], d[5], d[6]];
}

async function colour(page, cssColour) {
  return page.evaluate(colourInPage, cssColour);
}

// `expected` is [r, g, b, alpha byte].
function near(actual, [r, g, b, a], what) {
  const alpha = a / 255;
  const want = [r, g, b].map((c) => c * alpha);
  const expected = [...want, ...want.map((c) => c + 255 * (1 - alpha))].map(Math.round);
  const off = actual.some((v, i) => Math.abs(v - expected[i]) > 2);
  if (off) throw new Error(`${what}: expected about ${JSON.stringify(expected)} over black and white, got ${JSON.stringify(actual)}`);
}

async function style(locator, property) {
  return locator.evaluate((element, name) => getComputedStyle(element).getPropertyValue(name), property);
}

// Two samples of a computed property some time apart.
async function sample(locator, property, ms = 300) {
  const first = await style(locator, property);
  await locator.page().waitForTimeout(ms);
  return [first, await style(locator, property)];
}

// --- the checks --------------------------------------------------------------

const checks = [];
const check = (name, fn) => checks.push({ name, fn });
let context;
let origin;

async function openPage({ answers = {}, width = 1180, height = 780, reducedMotion = "no-preference" } = {}) {
  const page = await context.newPage();
  const failures = [];
  page.on("pageerror", (error) => failures.push(error.message));
  page.on("console", (message) => message.type() === "error" && failures.push(message.text()));
  page.failures = failures;
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ reducedMotion });
  await page.addInitScript(installFakeShell, answers);
  await page.goto(origin + "/");
  return page;
}

async function finish(page) {
  const violations = await page.evaluate(() => window.__violations);
  assertEqual(violations, [], "content security policy violations");
  assertEqual(page.failures, [], "script errors");
  await page.close();
}

const signedOut = { auth_get_providers: { resolve: ALL }, auth_get_user: { resolve: null } };

check("the built folder holds the 13 files within their size ceilings", async () => {
  const files = listFiles(distDir).sort();
  assertEqual(files.length, 13, "number of files");
  const script = files.filter((f) => /^assets\/index-[\w-]{8}\.js$/.test(f));
  const sheet = files.filter((f) => /^assets\/index-[\w-]{8}\.css$/.test(f));
  assertEqual([script.length, sheet.length], [1, 1], "script modules and style sheets");
  for (const font of FONT_FILES) {
    assert(files.some((f) => new RegExp(`^assets/${font}-[\\w-]{8}\\.woff2$`).test(f)), `missing ${font}`);
  }
  const scriptSize = statSync(join(distDir, script[0])).size;
  const sheetSize = statSync(join(distDir, sheet[0])).size;
  console.log(`  script module ${scriptSize} bytes (ceiling ${SCRIPT_CEILING}), style sheet ${sheetSize} bytes (ceiling ${STYLE_CEILING})`);
  assert(scriptSize <= SCRIPT_CEILING, `script module is ${scriptSize} bytes`);
  assert(sheetSize <= STYLE_CEILING, `style sheet is ${sheetSize} bytes`);

  const html = readFileSync(join(distDir, "index.html"), "utf8");
  const page = await context.newPage();
  const doc = await page.evaluate((text) => {
    const document = new DOMParser().parseFromString(text, "text/html");
    return {
      lang: document.documentElement.lang,
      title: document.title,
      charset: document.querySelector("meta[charset]")?.getAttribute("charset"),
      viewport: document.querySelector('meta[name="viewport"]')?.getAttribute("content"),
      inline: document.querySelectorAll("style, [style], base").length,
      link: [...document.querySelectorAll("link")].map((l) => [l.rel, l.getAttribute("crossorigin"), l.getAttribute("href")]),
      body: document.body.innerHTML.trim(),
    };
  }, html);
  const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)];
  assertEqual(
    scripts.map(([, attrs, body]) => [/type="module"/.test(attrs), /\scrossorigin[\s>]/.test(attrs + ">"), body.trim()]),
    [[true, true, ""]],
    "script elements",
  );
  assert(html.includes(`src="/${script[0]}"`), "the document names the script module");
  assertEqual(doc, {
    lang: "en",
    title: "Quillmoor",
    charset: "UTF-8",
    viewport: "width=device-width, initial-scale=1.0",
    inline: 0,
    link: [["stylesheet", "", `/${sheet[0]}`]],
    body: '<div id="root"></div>',
  }, "page document");
  await page.close();
});

check("the sign-in card: sizes, colours, fonts, focus and the entrance", async () => {
  const page = await openPage({ answers: { auth_get_providers: { resolve: ALL } } });
  // Release the start-up check and catch the card's entrance as it starts.
  const entrance = await page.evaluate(async () => {
    window.__settle("auth_get_user", "resolve", null);
    // Look at the card in the first frame that shows it.
    while (!document.querySelector(".qm-hazard")) await new Promise((r) => requestAnimationFrame(r));
    const card = document.querySelector(".qm-hazard").parentElement;
    return card.getAnimations().map((a) => ({
      duration: a.effect.getTiming().duration,
      easing: a.effect.getTiming().easing,
      keyframes: a.effect.getKeyframes().map(({ opacity, transform }) => ({ opacity, transform })),
    }));
  });
  const keyframes = entrance.flatMap((a) => a.keyframes);
  assert(entrance.length > 0 && entrance.every((a) => a.duration === 250), `entrance ${JSON.stringify(entrance)}`);
  assert(entrance.every((a) => /ease-out|cubic-bezier\(0, 0, 0\.58, 1\)/.test(a.easing)), `easing ${JSON.stringify(entrance)}`);
  assert(keyframes.some((k) => k.opacity === "0") && keyframes.some((k) => k.transform === "translateY(12px)"), `keyframes ${JSON.stringify(keyframes)}`);

  const buttons = page.getByRole("button", { name: /^Continue with/ });
  await buttons.first().waitFor();
  await page.waitForTimeout(400);
  const heights = await buttons.evaluateAll((all) => all.map((b) => b.getBoundingClientRect().height));
  assertEqual(heights, [44, 44, 44], "provider button heights");
  const card = page.locator(".qm-hazard").locator("..");
  assertEqual(await card.evaluate((c) => c.parentElement.getBoundingClientRect().width), 440, "column width");
  assertEqual(await style(card, "opacity"), "1", "card opacity after the entrance");
  near(await colour(page, await style(card, "background-color")), [22, 22, 26, 255], "card background");
  near(await colour(page, await style(page.locator("body"), "background-color")), [11, 11, 12, 255], "page background");
  near(await colour(page, await style(card, "border-top-color")), [242, 240, 232, 26], "card border");
  const stripe = page.locator(".qm-hazard");
  assertEqual(await stripe.evaluate((s) => s.getBoundingClientRect().height), 8, "stripe height");
  const [before, after] = await sample(stripe, "background-position");
  assert(before !== after, `the stripe should move, stayed at ${before}`);
  const motion = await stripe.evaluate((s) => {
    const css = getComputedStyle(s);
    const rule = [...document.styleSheets]
      .flatMap((sheet) => [...sheet.cssRules])
      .find((r) => r instanceof CSSKeyframesRule && r.name === "qm-hazard-move");
    return [css.animationName, css.animationDuration, css.animationTimingFunction, css.animationIterationCount, rule?.findRule("100%")?.style.backgroundPosition, css.backgroundSize];
  });
  assertEqual(motion, ["qm-hazard-move", "1.4s", "linear", "infinite", "45.255px 0px", "45.255px 45.255px"], "the stripe's motion");

  await page.evaluate(() => document.fonts.ready);
  const faces = await page.evaluate(() =>
    [...document.fonts].map((f) => `${f.family.replace(/"/g, "")} ${f.weight} ${f.status}`).sort(),
  );
  assertEqual(faces.length, 10, "declared font faces");
  for (const face of ["IBM Plex Sans 400", "IBM Plex Sans 600", "IBM Plex Mono 400", "Barlow Condensed 700"]) {
    assert(faces.includes(`${face} loaded`), `${face} should be loaded: ${faces.join(", ")}`);
  }
  assert(!requested.some((path) => path.includes("barlow-condensed-latin-800")), "an unused face was fetched");
  const heading = page.getByRole("heading", { level: 1 });
  assertEqual(await style(heading, "font-size"), "44px", "heading size");
  assert(await page.evaluate(() => document.fonts.check('700 44px "Barlow Condensed"')), "Barlow Condensed 700 is ready");

  await page.keyboard.press("Tab");
  // The focus ring is drawn at once: only the hover background is eased.
  const focused = await page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return [document.activeElement.textContent, s.outlineStyle, s.outlineWidth, s.outlineOffset, s.outlineColor,
      s.transitionProperty, s.transitionDuration, s.transitionTimingFunction];
  });
  assertEqual(
    focused,
    ["Continue with Google", "solid", "2px", "2px", "rgb(255, 212, 0)", "background-color", "0.15s", "cubic-bezier(0.4, 0, 0.2, 1)"],
    "focus on a provider button",
  );
  await page.getByRole("button", { name: "Privacy policy" }).focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  assertEqual(
    await page.evaluate(() => getComputedStyle(document.activeElement).outlineOffset),
    "3px",
    "focus outline offset by default",
  );
  await page.mouse.click(5, 5);
  await page.screenshot({ path: join(resultsDir, "sign-in-card.png") });
  await finish(page);
});

check("connecting and error states", async () => {
  const page = await openPage({ answers: signedOut });
  await page.getByRole("button", { name: "Continue with Microsoft" }).click();
  const pending = page.getByRole("button", { name: "Signing in…" });
  await pending.waitFor();
  await page.getByRole("button", { name: "Cancel sign-in" }).waitFor();
  await page.getByText("Finish in your browser").waitFor();
  const buttons = page.getByRole("button", { name: /^Continue with|^Signing in/ });
  assertEqual(await buttons.evaluateAll((all) => all.map((b) => getComputedStyle(b).opacity)), ["0.6", "0.6", "0.6"], "disabled opacity");
  assertEqual(await buttons.evaluateAll((all) => all.map((b) => getComputedStyle(b).cursor)), ["not-allowed", "not-allowed", "not-allowed"], "disabled cursor");
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(resultsDir, "connecting.png") });

  const message = "Sign-in timed out. Please try again.";
  await page.evaluate((text) => window.__settle("auth_sign_in", "reject", text), message);
  const box = page.getByRole("alert");
  await box.waitFor();
  assertEqual(await box.textContent(), message, "error box text");
  near(await colour(page, await style(box, "color")), [255, 90, 78, 255], "error text");
  near(await colour(page, await style(box, "border-top-color")), [255, 90, 78, 77], "error box border");
  near(await colour(page, await style(box, "background-color")), [255, 90, 78, 26], "error box background");
  assertEqual(await style(box, "border-top-width"), "1px", "error box border width");
  assertEqual(await style(page.getByRole("button", { name: "Try again" }), "cursor"), "pointer", "enabled cursor");
  await page.screenshot({ path: join(resultsDir, "error.png") });
  await finish(page);
});

check("the account screen at the window's minimum size", async () => {
  const longEmail = `${"a".repeat(90)}@example.com`;
  const page = await openPage({
    width: 860,
    height: 560,
    answers: { auth_get_providers: { resolve: ALL }, auth_get_user: { resolve: { ...USER, email: longEmail } } },
  });
  await page.getByRole("heading", { level: 2 }).waitFor();
  const columns = await page.locator("main section").evaluateAll((all) =>
    all.filter((s) => s.parentElement.classList.contains("grid")).map((s) => s.getBoundingClientRect().width),
  );
  assertEqual(columns, [362, 362], "column widths");
  const email = page.getByText(longEmail);
  assert(await email.evaluate((e) => e.scrollWidth <= e.clientWidth), "a long address wraps inside the card");
  const accountCard = page.locator("main section").nth(1);
  near(await colour(page, await style(accountCard, "background-color")), [22, 22, 26, 255], "account card background");
  const stripe = page.locator(".qm-hazard");
  const [before, after] = await sample(stripe, "background-position");
  assertEqual(after, before, "the account card's stripe stands still");
  assertEqual(await stripe.evaluate((s) => s.getBoundingClientRect().height), 6, "account stripe height");
  const save = page.getByRole("button", { name: "Save name" });
  assertEqual(
    [await style(save, "opacity"), await style(save, "height"), await style(save, "cursor")],
    ["0.4", "40px", "default"],
    "save button while disabled",
  );
  const notice = page.getByText(/^This first beta covers/);
  near(await colour(page, await style(notice, "border-left-color")), [255, 212, 0, 255], "a border that names its colour");
  const plain = await page.evaluate(() => {
    const probe = document.createElement("div");
    probe.style.borderWidth = "1px";
    document.querySelector("main").append(probe);
    const css = getComputedStyle(probe).borderTopColor;
    probe.remove();
    return css;
  });
  near(await colour(page, plain), [242, 240, 232, 26], "a border without a colour of its own");
  await page.evaluate(() => document.fonts.ready);
  assert(await page.evaluate(() => document.fonts.check('600 28px "Barlow Condensed"')), "Barlow Condensed 600 is ready");
  await page.getByText(longEmail).evaluate((e) => (e.textContent = "ada@example.com"));
  await page.screenshot({ path: join(resultsDir, "account.png") });
  await finish(page);
});

check("reduced motion: the stripe and the card stand still, the spinners turn", async () => {
  const page = await openPage({ reducedMotion: "reduce", answers: { auth_get_providers: { resolve: ALL } } });
  const spinner = page.locator("svg.animate-spin");
  await spinner.waitFor();
  const [start, later] = await sample(spinner, "transform", 200);
  assert(start !== later, `the start-up spinner should turn, stayed at ${start}`);

  const entrance = await page.evaluate(async () => {
    window.__settle("auth_get_user", "resolve", null);
    // Look at the card in the first frame that shows it.
    while (!document.querySelector(".qm-hazard")) await new Promise((r) => requestAnimationFrame(r));
    const card = document.querySelector(".qm-hazard").parentElement;
    return { animations: card.getAnimations().length, opacity: getComputedStyle(card).opacity, transform: getComputedStyle(card).transform };
  });
  assertEqual(entrance, { animations: 0, opacity: "1", transform: "none" }, "the card is drawn in place");

  await page.getByRole("button", { name: "Continue with Google" }).click();
  const stripe = page.locator(".qm-hazard");
  assertEqual(await style(stripe, "animation-name"), "none", "stripe animation under reduced motion");
  const [stripeBefore, stripeAfter] = await sample(stripe, "background-position");
  assertEqual(stripeAfter, stripeBefore, "the stripe stands still");
  const buttonSpinner = page.getByRole("button", { name: "Signing in…" }).locator("svg");
  const [turnStart, turnLater] = await sample(buttonSpinner, "transform", 200);
  assert(turnStart !== turnLater, "the in-button spinner should turn");
  await finish(page);
});

// Where the focus is: the focused control by its id or text, "card" for the card
// of the view on screen (or the spinner that stands for it), "body" for nothing,
// whether it is inside the card on view, and the outline it draws.
function focusInPage() {
  const el = document.activeElement;
  const card = document.querySelector(".qm-hazard")?.parentElement;
  const spinner = document.querySelector("svg.animate-spin")?.parentElement;
  const holder = el !== null && el.matches("section[tabindex='-1']");
  const style = el ? getComputedStyle(el) : null;
  return {
    on: el === null || el === document.body ? "body" : holder ? "card" : el.id || el.textContent.trim(),
    inCard: Boolean(card?.contains(el)) || (spinner === el && !card),
    outline: style ? style.outlineStyle : "",
    ring: style ? [style.outlineWidth, style.outlineOffset, style.outlineColor] : [],
  };
}

const RING = ["2px", "3px", "rgb(255, 212, 0)"];

async function focusState(page) {
  return page.evaluate(focusInPage);
}

// Waits until the focus rests on `name`, then says whether it draws its ring:
// a control always does once the keyboard has put the focus on it, a card only
// when an action started with a key has (`ring`).
async function expectFocusOn(page, name, what, ring = name !== "card") {
  let state = await focusState(page);
  for (const end = Date.now() + 2000; state.on !== name && Date.now() < end; state = await focusState(page)) {
    await page.waitForTimeout(20);
  }
  assert(state.on === name, `${what}: the focus should be on ${JSON.stringify(name)}, is ${JSON.stringify(state)}`);
  assertEqual(state.outline, ring ? "solid" : "none", `${what}: the focus ring on ${name}`);
  if (name === "card" && ring) assertEqual(state.ring, RING, `${what}: the card's ring`);
}

// A card that has the focus, with its ring, after an action started with a key:
// Return and Space on it start no command.
async function expectKeysOnCardStartNothing(page, what) {
  const before = await page.evaluate(() => window.__calls.length);
  await page.keyboard.press("Enter");
  await page.keyboard.press("Space");
  await page.waitForTimeout(100);
  assertEqual(await page.evaluate((n) => window.__calls.slice(n).map((c) => c.command), before), [], `${what}: commands after Return and Space on the card`);
  await expectFocusOn(page, "card", what, true);
}

// While an action runs (`running` names an element that shows it) the card, or
// the spinner that stands for it, holds the focus; its ring shows only where
// it holds it for long (`ring`: the sign-in waiting for the browser).
async function expectFocusHeld(page, running, what, ring = false) {
  await page.waitForSelector(running);
  const state = await focusState(page);
  assert(state.on !== "body" && state.inCard, `${what}: the focus should stay in the card, is ${JSON.stringify(state)}`);
  assertEqual(state.outline, ring ? "solid" : "none", `${what}: the outline of what holds the focus`);
}

const ACCOUNT_BUSY = "#account-name:disabled";
const SPINNER = "svg.animate-spin";

async function tabTo(page, name) {
  for (let presses = 0; presses < 12; presses++) {
    await page.keyboard.press("Tab");
    if ((await focusState(page)).on === name) return;
  }
  throw new Error(`Tab never reached ${name}`);
}

check("the focus around actions, with the keyboard alone", async () => {
  const page = await openPage({ answers: { auth_get_providers: { resolve: ALL }, auth_get_user: { resolve: USER } } });
  await page.getByRole("heading", { level: 2 }).waitFor();
  await expectFocusOn(page, "card", "when the page opens", false);
  await page.keyboard.press("Tab");
  await expectFocusOn(page, "account-name", "the first Tab");
  await page.keyboard.press("Control+A");
  await page.keyboard.type("Ada King");
  await page.keyboard.press("Tab");
  await expectFocusOn(page, "Save name", "Tab after the name");
  await page.keyboard.press("Enter");
  await expectFocusHeld(page, ACCOUNT_BUSY, "while the save runs");
  await page.evaluate(() => window.__settle("auth_update_name", "reject", "Your name could not be saved. Please try again."));
  await page.getByRole("alert").waitFor();
  await expectFocusOn(page, "Save name", "after a failed save");

  await page.keyboard.press("Enter");
  await expectFocusHeld(page, ACCOUNT_BUSY, "while the second save runs");
  await page.evaluate((user) => window.__settle("auth_update_name", "resolve", user), { ...USER, name: "Ada King" });
  await page.getByRole("button", { name: "Saved" }).waitFor();
  await expectFocusOn(page, "account-name", "after Saved");
  // A space typed now goes into the name, not to the control after the save button.
  await page.keyboard.type(" Byron");
  assertEqual(await page.getByLabel("Display name").inputValue(), "Ada King Byron", "typed after Saved");

  await tabTo(page, "Delete account");
  await page.keyboard.press("Enter");
  await expectFocusHeld(page, ACCOUNT_BUSY, "while the deletion's dialog is open");
  await page.evaluate(() => window.__settle("auth_delete_account", "resolve", false));
  await expectFocusOn(page, "Delete account", "after the deletion was declined");
  await page.keyboard.press("Shift+Tab");
  await expectFocusOn(page, "Privacy", "Shift+Tab after the declined deletion");

  await page.keyboard.press("Shift+Tab");
  await expectFocusOn(page, "Sign out", "Shift+Tab from Privacy");
  await page.keyboard.press("Enter");
  await expectFocusHeld(page, SPINNER, "while signing out");
  await page.evaluate(() => window.__settle("auth_sign_out", "resolve", null));
  await page.getByRole("button", { name: "Continue with Google" }).waitFor();
  await expectFocusOn(page, "card", "after the sign-out", true);
  await expectKeysOnCardStartNothing(page, "after the sign-out");

  await page.keyboard.press("Tab");
  await expectFocusOn(page, "Continue with Google", "Tab from the card");
  await page.keyboard.press("Tab");
  await expectFocusOn(page, "Continue with Microsoft", "Tab from the first provider");
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Signing in…" }).waitFor();
  await expectFocusHeld(page, SPINNER, "while the sign-in runs", true);
  await page.keyboard.press("Tab");
  await expectFocusOn(page, "Cancel sign-in", "Tab while the sign-in runs");
  await page.keyboard.press("Enter");
  await expectFocusHeld(page, SPINNER, "while the sign-in is cancelled", true);
  await page.evaluate(() => window.__settle("auth_cancel", "resolve", null));
  await page.evaluate(() => window.__settle("auth_sign_in", "reject", "Sign-in cancelled."));
  await page.getByRole("button", { name: "Continue with Microsoft" }).waitFor();
  await expectFocusOn(page, "card", "after the sign-in was cancelled", true);
  await expectKeysOnCardStartNothing(page, "after the sign-in was cancelled");

  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  await expectFocusOn(page, "Continue with Microsoft", "Tab, Tab from the card");
  await page.keyboard.press("Enter");
  await expectFocusHeld(page, SPINNER, "while the next sign-in runs", true);
  await page.evaluate(() => window.__settle("auth_sign_in", "reject", "Sign-in timed out. Please try again."));
  await page.getByRole("alert").waitFor();
  await expectFocusOn(page, "Continue with Microsoft", "after a failed sign-in");
  await page.keyboard.press("Enter");
  await page.evaluate((user) => window.__settle("auth_sign_in", "resolve", user), USER);
  await page.getByRole("heading", { level: 2 }).waitFor();
  await expectFocusOn(page, "card", "after a sign-in", true);
  await page.keyboard.press("Tab");
  await expectFocusOn(page, "account-name", "Tab after a sign-in");
  await page.screenshot({ path: join(resultsDir, "focus-after-sign-in.png") });

  const commands = await page.evaluate(() => window.__calls.map((c) => c.command));
  assert(commands.filter((c) => c === "auth_sign_out").length === 1, `one sign-out only: ${commands.join(", ")}`);
  await finish(page);
});

check("the focus around actions started with the pointer shows no ring", async () => {
  const page = await openPage({ answers: { auth_get_providers: { resolve: ALL }, auth_get_user: { resolve: USER } } });
  await page.getByRole("heading", { level: 2 }).waitFor();
  await page.getByRole("button", { name: "Delete account" }).click();
  await expectFocusHeld(page, ACCOUNT_BUSY, "while the deletion's dialog is open");
  await page.evaluate(() => window.__settle("auth_delete_account", "resolve", false));
  await expectFocusOn(page, "Delete account", "after the deletion was declined", false);
  await page.getByRole("button", { name: "Sign out" }).click();
  await expectFocusHeld(page, SPINNER, "while signing out");
  await page.evaluate(() => window.__settle("auth_sign_out", "resolve", null));
  await page.getByRole("button", { name: "Continue with Google" }).waitFor();
  await expectFocusOn(page, "card", "after the sign-out", false);
  await page.getByRole("button", { name: "Continue with Microsoft" }).click();
  await expectFocusHeld(page, SPINNER, "while the sign-in runs");
  await page.getByRole("button", { name: "Cancel sign-in" }).click();
  await page.evaluate(() => window.__settle("auth_cancel", "resolve", null));
  await page.evaluate(() => window.__settle("auth_sign_in", "reject", "Sign-in cancelled."));
  await page.getByRole("button", { name: "Continue with Microsoft" }).waitFor();
  await expectFocusOn(page, "card", "after the sign-in was cancelled", false);
  await finish(page);
});

// --- running -----------------------------------------------------------------

const server = await startServer();
origin = `http://127.0.0.1:${server.address().port}`;
const profile = mkdtempSync(join(tmpdir(), "quillmoor-page-check-"));
let passed = 0;
let failed = 0;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  for (const { name, fn } of checks) {
    try {
      await fn();
      passed++;
      console.log(`✓ ${name}`);
    } catch (error) {
      failed++;
      console.log(`✗ ${name}\n  ${error.message}`);
    }
  }
} finally {
  await context?.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(`\nscreenshots in ${relative(process.cwd(), resultsDir) || "."}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed === checks.length ? 0 : 1);
