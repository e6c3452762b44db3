// Loads every page of a built pkgdown site in headless Chromium, served from
// a static server on the loopback interface, and fails when a page does not
// render as a reader would see it offline:
//   - an <img> that did not load (naturalWidth 0),
//   - a local link, script, stylesheet or image whose target is not in the
//     site, or whose #fragment names no element of the target page,
//   - a script, stylesheet, image or font requested from outside the site
//     (the page would need the network), or a link to a file:// path,
//   - a failed request, an HTTP error, a console error or an uncaught
//     exception,
//   - a page that the package sources call for and the site lacks: the home
//     page, the reference index and one page per man/*.Rd, one article per
//     vignette, the news;
//   - a search box that does not find a topic by its name.
// Usage: node check-site.mjs --site DIR [--pkg DIR] [--screenshots DIR]
// Exit status 0 when every page passes, 1 otherwise (each failure printed).
import { chromium } from "playwright-core";
import http from "node:http";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const args = parseArgs(process.argv.slice(2));
const site = path.resolve(args.site ?? "docs");
const pkg = args.pkg ? path.resolve(args.pkg) : null;
const shots = args.screenshots ? path.resolve(args.screenshots) : null;
const executable = process.env.CHROMIUM ?? "/usr/bin/chromium";
const PAGE_TIMEOUT = 60_000;

const failures = [];
const fail = (where, what) => failures.push(`${where}: ${what}`);

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, "");
    if (!["site", "pkg", "screenshots"].includes(key) || argv[i + 1] === undefined) {
      console.error(`usage: node check-site.mjs --site DIR [--pkg DIR] [--screenshots DIR]`);
      process.exit(2);
    }
    out[key] = argv[i + 1];
  }
  return out;
}

function htmlFiles(dir, rel = "") {
  let found = [];
  for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const r = path.posix.join(rel, entry.name);
    if (entry.isDirectory()) {
      if (r !== "vendor" && r !== "deps") found = found.concat(htmlFiles(dir, r));
    } else if (entry.name.endsWith(".html")) {
      found.push(r);
    }
  }
  return found.sort();
}

// The site file that a path on the server stands for, or null.
function siteFile(urlPath) {
  let rel;
  try {
    rel = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  const file = path.join(site, path.normalize(rel));
  if (file !== site && !file.startsWith(site + path.sep)) return null;
  if (fs.existsSync(file) && fs.statSync(file).isDirectory()) {
    const index = path.join(file, "index.html");
    return fs.existsSync(index) ? index : null;
  }
  return fs.existsSync(file) ? file : null;
}

// Pages the package sources call for.
function expectedPages() {
  const pages = ["index.html", "reference/index.html"];
  if (!pkg) return pages;
  for (const f of fs.readdirSync(path.join(pkg, "man"))) {
    if (f.endsWith(".Rd")) pages.push(`reference/${f.slice(0, -3)}.html`);
  }
  const vignettes = path.join(pkg, "vignettes");
  if (fs.existsSync(vignettes)) {
    const rmd = fs.readdirSync(vignettes).filter((f) => /\.(Rmd|Rmarkdown)$/i.test(f));
    if (rmd.length) pages.push("articles/index.html");
    for (const f of rmd) pages.push(`articles/${f.replace(/\.[^.]+$/, "")}.html`);
  }
  if (fs.existsSync(path.join(pkg, "NEWS.md"))) pages.push("news/index.html");
  return pages;
}

const TYPES = {
  ".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript",
  ".json": "application/json", ".png": "image/png", ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg", ".gif": "image/gif", ".svg": "image/svg+xml",
  ".woff": "font/woff", ".woff2": "font/woff2", ".ttf": "font/ttf", ".otf": "font/otf",
  ".eot": "application/vnd.ms-fontobject", ".ico": "image/x-icon", ".xml": "application/xml",
  ".txt": "text/plain", ".md": "text/plain",
};

function serve() {
  const server = http.createServer((req, res) => {
    const file = siteFile(new URL(req.url, "http://localhost").pathname);
    if (!file) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found");
      return;
    }
    res.writeHead(200, {
      "content-type": TYPES[path.extname(file).toLowerCase()] ?? "application/octet-stream",
    });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Runs in the page: every image decoded (lazy ones forced), every
// reference to another resource, every id a fragment may name.
async function inspectPage() {
  // pkgdown's page header writes <img class="logo" src=""> when the package
  // has no logo: an empty placeholder, not a figure.
  const images = [...document.images].filter(
    (img) => !(img.classList.contains("logo") && img.getAttribute("src") === ""));
  await Promise.all(images.map((img) => {
    img.loading = "eager";
    return Promise.race([img.decode().catch(() => {}),
                         new Promise((r) => setTimeout(r, 10000))]);
  }));
  const refs = [];
  const add = (el, attr, kind) => {
    const raw = el.getAttribute(attr);
    if (raw === null || raw === "") return;
    refs.push({ kind, tag: el.tagName.toLowerCase(), raw, url: new URL(raw, document.baseURI).href });
  };
  document.querySelectorAll("a[href], area[href]").forEach((el) => add(el, "href", "link"));
  document.querySelectorAll("link[href]").forEach((el) => {
    const rel = (el.getAttribute("rel") || "").toLowerCase();
    add(el, "href", /stylesheet|icon|preload|manifest/.test(rel) ? "resource" : "link");
  });
  document.querySelectorAll("script[src], img[src], source[src], iframe[src], embed[src], video[src], audio[src]")
    .forEach((el) => add(el, "src", "resource"));
  document.querySelectorAll("object[data]").forEach((el) => add(el, "data", "resource"));
  const ids = [...document.querySelectorAll("[id]")].map((el) => el.id)
    .concat([...document.querySelectorAll("a[name]")].map((el) => el.getAttribute("name")));
  const main = document.querySelector("main");
  return {
    images: images.map((img) => ({ src: img.getAttribute("src"), complete: img.complete,
                                    width: img.naturalWidth })),
    refs,
    ids,
    mainText: main ? main.innerText.trim().length : 0,
  };
}

// The site's search runs in the browser from search.json: typing a topic's
// name into the search box must offer that topic.
async function checkSearch(context, origin, term) {
  const page = await context.newPage();
  try {
    await page.goto(`${origin}/index.html`, { waitUntil: "load", timeout: PAGE_TIMEOUT });
    await page.focus("#search-input");
    await page.keyboard.type(term, { delay: 20 });
    await page.waitForSelector(".aa-suggestion", { timeout: 20_000 });
    const offered = await page.locator(".aa-suggestion").allTextContents();
    if (!offered.some((text) => text.includes(term))) {
      fail("index.html", `searching for ${term} offers no page about it (offered: ${offered[0]})`);
    }
  } catch (e) {
    fail("index.html", `searching for ${term} shows nothing: ${e.message.split("\n")[0]}`);
  }
  await page.close();
}

async function main() {
  if (!fs.existsSync(path.join(site, "index.html"))) {
    console.error(`check-site: ${site} holds no built site (no index.html)`);
    process.exit(1);
  }
  const pages = htmlFiles(site);
  // a topic to search for: the first man page by name, other than the
  // package's own
  const searchTerm = pkg && fs.readdirSync(path.join(pkg, "man"))
    .filter((f) => f.endsWith(".Rd") && !f.includes("-package")).sort()[0]?.slice(0, -3);
  for (const p of expectedPages()) {
    if (!pages.includes(p)) fail(p, "missing from the site");
  }

  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "peakweaver-chromium-"));
  let context;
  const ids = new Map();       // page path -> Set of ids
  const fragments = [];        // [from, target page, fragment, raw]
  let nImages = 0, nLocal = 0, nExternal = 0;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: executable,
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync"],
      viewport: { width: 1280, height: 900 },
    });
    // Nothing leaves the machine: any request outside the site is refused
    // and reported against the page that made it.
    let current = "";
    await context.route("**/*", (route) => {
      const url = route.request().url();
      if (url.startsWith(origin + "/") || url.startsWith("data:") || url.startsWith("blob:")) {
        return route.continue();
      }
      fail(current, `requests ${url} from outside the site`);
      return route.abort("blockedbyclient");
    });

    for (const rel of pages) {
      current = rel;
      const page = await context.newPage();
      const seen = new Set();
      const once = (msg) => { if (!seen.has(msg)) { seen.add(msg); fail(rel, msg); } };
      // A failed load is reported once, with its URL, by the request and
      // response handlers; the console's copy of it names no URL.
      page.on("console", (m) => {
        if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) {
          once(`console error: ${m.text()}`);
        }
      });
      page.on("pageerror", (e) => once(`script error: ${e.message}`));
      page.on("requestfailed", (r) => {
        const error = r.failure()?.errorText ?? "";
        if (!error.startsWith("net::ERR_BLOCKED_BY_CLIENT")) once(`request failed: ${r.url()} (${error})`);
      });
      page.on("response", (r) => { if (r.status() >= 400) once(`HTTP ${r.status()} for ${r.url()}`); });
      const began = Date.now();
      try {
        const response = await page.goto(`${origin}/${rel}`, { waitUntil: "load", timeout: PAGE_TIMEOUT });
        if (!response || !response.ok()) once(`could not be loaded (HTTP ${response?.status()})`);
        // scripts such as MathJax keep loading after the load event
        await page.waitForLoadState("networkidle", { timeout: PAGE_TIMEOUT }).catch(() => {});
        const found = await page.evaluate(inspectPage);
        if (found.mainText === 0 && rel !== "404.html") once("renders no content in <main>");
        for (const img of found.images) {
          nImages++;
          if (!img.complete || img.width === 0) once(`image not shown: ${img.src}`);
        }
        for (const ref of found.refs) {
          const url = new URL(ref.url);
          if (url.protocol === "file:") {
            once(`<${ref.tag}> points at a file outside the site: ${ref.raw}`);
          } else if (url.protocol === "http:" || url.protocol === "https:") {
            if (url.origin !== origin) {
              if (ref.kind === "resource") once(`<${ref.tag}> loads from the network: ${ref.raw}`);
              else nExternal++;
              continue;
            }
            nLocal++;
            const file = siteFile(url.pathname);
            if (!file) {
              once(`broken ${ref.kind === "link" ? "link" : "reference"} <${ref.tag}> ${ref.raw}`);
            } else if (url.hash.length > 1 && file.endsWith(".html")) {
              fragments.push([rel, path.relative(site, file).split(path.sep).join("/"),
                              decodeURIComponent(url.hash.slice(1)), ref.raw]);
            }
          }
        }
        ids.set(rel, new Set(found.ids));
        if (shots) {
          const shot = path.join(shots, rel.replace(/\.html$/, ".png"));
          fs.mkdirSync(path.dirname(shot), { recursive: true });
          await page.screenshot({ path: shot, fullPage: true });
        }
      } catch (e) {
        once(`could not be checked: ${e.message.split("\n")[0]}`);
      }
      await page.close();
      if (process.env.CHECK_SITE_VERBOSE) console.log(`  ${rel}: ${(Date.now() - began) / 1000} s`);
    }
    current = "index.html (search)";
    if (searchTerm) await checkSearch(context, origin, searchTerm);
  } finally {
    if (context) await context.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }

  let nFragments = 0;
  for (const [from, target, fragment, raw] of fragments) {
    const targetIds = ids.get(target);
    if (!targetIds) continue;
    nFragments++;
    if (!targetIds.has(fragment)) fail(from, `broken link ${raw}: no element #${fragment} in ${target}`);
  }

  console.log(`check-site: ${pages.length} pages, ${nImages} images, ${nLocal} local links and ` +
              `resources (${nFragments} with a #fragment), ${nExternal} external links not followed`);
  if (failures.length) {
    console.log(`check-site: ${failures.length} failures`);
    for (const f of failures) console.log(`  ${f}`);
    process.exit(1);
  }
  console.log("check-site: every page renders offline with its images and local links");
}

main().catch((e) => {
  console.error(`check-site: ${e.stack ?? e}`);
  process.exit(1);
});
