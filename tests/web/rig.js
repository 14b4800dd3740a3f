// The browser rig of the web tests: headless Chromium (the system's package)
// driven by playwright-core against the nvsock that the CTest fixture
// started, and a plain HTTP client for crafted requests.
'use strict';
const fs = require('fs');
const http = require('http');
const net = require('net');
const path = require('path');
const { chromium } = require('playwright-core');

// The server the fixture started: { port, user, password, base }.
function server(folder) {
  const env = {};
  for (const line of fs.readFileSync(path.join(folder, 'server.env'), 'latin1').split('\n')) {
    const eq = line.indexOf('=');
    if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
  }
  const port = Number(env.NV_WEB_PORT);
  return { port, user: env.NV_WEB_USER, password: env.NV_WEB_PASSWORD, base: `http://127.0.0.1:${port}`, folder };
}

// Playwright starts each browser with a new empty profile folder of its own.
async function launch() {
  return chromium.launch({
    executablePath: process.env.NV_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    timeout: 60000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// How long a wait for a page's effect may take. A user's click shows its
// page within a second; on a two-core machine running four browser cases
// beside sanitizer builds of the server, a page with its images took more
// than 15 s at times, so the bound is generous: a page that never comes
// still fails the case, only later.
const WAIT_MS = 60000;

// Waits until the configuration page named has loaded whole (its load
// event), as a post waits for its page: on a busy machine a field set or a
// post made while the page still loaded was lost, and the case waited in
// vain for the page it should have brought.
async function waitForPage(page, name) {
  await page.waitForFunction((n) => document.readyState === 'complete' && document.forms.mainform?.cur_page?.value === n, name);
}

// Goes to a configuration page through the menu's jump and waits for it.
async function jump(page, name) {
  await page.evaluate((n) => do_submit_jump(n), name);
  await waitForPage(page, name);
}

// A page whose console errors and page errors are collected in page.errors.
async function newPage(browser, options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  page.errors = [];
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  page.on('pageerror', (e) => page.errors.push(String(e)));
  return page;
}

// A plain HTTP request (no browser): { status, headers, body (latin1 text), raw (Buffer) }.
function request(srv, method, urlPath, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.isBuffer(body) ? body : Buffer.from(body, 'latin1');
    const req = http.request({ host: '127.0.0.1', port: srv.port, method, path: urlPath, timeout: 15000,
                               headers: Object.assign(data ? { 'Content-Length': data.length } : {}, headers) },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const raw = Buffer.concat(chunks);
          resolve({ status: res.statusCode, headers: res.headers, raw, body: raw.toString('latin1') });
        });
      });
    req.on('timeout', () => req.destroy(new Error('request timed out')));
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}

// Latin-9 bytes of a JavaScript text (as the server's pages hold them).
const latin9 = { 0x20ac: 0xa4, 0x160: 0xa6, 0x161: 0xa8, 0x17d: 0xb4, 0x17e: 0xb8, 0x152: 0xbc, 0x153: 0xbd, 0x178: 0xbe };
function toLatin9(text) {
  const out = [];
  for (const ch of text) {
    const c = ch.codePointAt(0);
    out.push(latin9[c] !== undefined ? latin9[c] : c < 256 ? c : 0x3f);
  }
  return Buffer.from(out);
}
function formEncode(fields) {
  return Object.entries(fields).map(([k, v]) => {
    let s = '';
    for (const b of toLatin9(String(v))) {
      const c = String.fromCharCode(b);
      s += /[A-Za-z0-9_.\-*]/.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0');
    }
    return `${k}=${s}`;
  }).join('&');
}

// The value of a hidden input of a page's HTML.
function hiddenValue(html, name) {
  const m = new RegExp(`name="${name}" value="([^"]*)"`).exec(html);
  return m ? m[1] : null;
}

// Logs in through the login form in the browser; returns the session id.
async function login(page, srv, app = 'uitest') {
  await page.goto(`${srv.base}/${app}`);
  await page.waitForSelector('#user');
  await page.fill('#user', srv.user);
  await page.fill('#pwd', srv.password);
  await Promise.all([page.waitForNavigation(), page.click('#login')]);
  await page.waitForSelector('form[name=mainform]', { state: 'attached' });
  const action = await page.getAttribute('form[name=mainform]', 'action');
  const m = /NVSID=(\d+)/.exec(action || '');
  if (!m) throw new Error('no session after login: ' + action);
  return m[1];
}

// Sends the login form of the page the browser is on (the login
// application's form) with the user and the password.
async function fillLogin(page, user, password) {
  await page.waitForSelector('input[name=user]');
  await page.fill('input[name=user]', user);
  await page.fill('input[name=pw]', password);
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
}

// Logs in with a plain request; returns { sid, html }.
async function loginHttp(srv, app = 'uitest') {
  const r = await request(srv, 'POST', `/${app}`, formEncode({ USER: srv.user, PWD: srv.password }),
                          { 'Content-Type': 'application/x-www-form-urlencoded' });
  const m = /NVSID=(\d+)/.exec(r.body);
  if (!m) throw new Error('login failed: ' + r.body.slice(0, 300));
  return { sid: m[1], html: r.body };
}

// One command to the simulated PBX's control socket (<folder>/pbxsim.ctl of
// a server with the simulated PBX); its reply without "ok".
function pbxsim(srv, command) {
  return new Promise((resolve, reject) => {
    const s = net.createConnection(path.join(srv.folder, 'pbxsim.ctl'));
    let out = '';
    s.setTimeout(10000, () => s.destroy(new Error('control socket timed out')));
    s.on('connect', () => s.write(command + '\n'));
    s.on('data', (d) => {
      out += d.toString('latin1');
      if (/(^|\n)(ok|error[^\n]*)\n$/.test(out)) { s.end(); resolve(out.replace(/\n?ok\n$/, '')); }
    });
    s.on('error', reject);
  });
}

// Waits for the effect of an action in the page: a click on a
// "javascript:" link runs its code as a task after the click returns, so a
// field read right after the click may still hold its old value. The field
// named by the selector has the value.
async function waitForValue(page, selector, value, timeout = WAIT_MS) {
  await page.waitForFunction(([s, v]) => { const e = document.querySelector(s); return !!e && e.value === v; },
                             [selector, value], { timeout });
}

// Waits until the browser is back at the application's path (a regular
// expression) after a job, on a loaded page.
async function backFromJob(page, app = /\/nvcfg/) {
  await page.waitForURL(/\/job/, { timeout: 15000 }).catch(() => {});
  await page.waitForURL(app, { timeout: 30000 });
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
}

// The simulated PBX's element table: a Map of "module element index" to
// the element's bytes in hex.
async function pbxElements(srv) {
  const table = new Map();
  for (const line of (await pbxsim(srv, 'elements')).split('\n')) {
    const m = /^(\d+ \d+ \d+) ([0-9a-f]*)$/.exec(line.trim());
    if (m) table.set(m[1], m[2]);
  }
  return table;
}

// The pool of the session (its id): a Map like pbxElements', read from the
// pool file the session downloads (a tenth of the work of its readable
// dump for the server, which the sweep of every field asks after each
// post). The file: four lines (header, "65535", model code, version), the
// slot table (a count byte, as many 16-bit codes, a line feed), two lines
// (element count, remote number), three blocks (a 16-bit length and its
// bytes), then per element "|" or "$" (extra data follows), module,
// element, 16-bit index, length, the bytes, ["|", length, extra], "\n".
// A pool the file cannot hold (the server writes no file, an empty
// download, for one with an unknown slot table) is read from its readable
// dump.
async function sessionPool(srv, sid) {
  const dl = `/download?NVSID=${sid}&page=page_pool_save_as&mimetype=application/octet-stream&filename=pool.`;
  const r = await request(srv, 'GET', dl + 'nvf');
  if (r.status !== 200 || !r.raw.length) {
    const dump = await request(srv, 'GET', dl + 'nvt&p1=ascii');
    if (dump.status !== 200) throw new Error(`the pool's dump: HTTP ${dump.status}`);
    const table = new Map();
    for (const line of dump.body.split('\n')) {
      const e = /^(\d+) (\d+) (\d+) \[\d+\] =((?: [0-9a-f]{2})*)$/.exec(line.trim());
      if (e) table.set(`${Number(e[1])} ${Number(e[2])} ${Number(e[3])}`, e[4].replace(/ /g, ''));
    }
    return table;
  }
  const b = r.raw;
  let at = 0;
  const need = (n) => { if (at + n > b.length) throw new Error(`the pool file ends at byte ${b.length}`); };
  const line = () => { const end = b.indexOf(10, at); if (end < 0) need(b.length + 1); at = end + 1; };
  for (let i = 0; i < 4; i++) line();
  need(1);
  at += 1 + 2 * b[at];
  need(1);
  if (b[at++] !== 10) throw new Error('the pool file: no line feed after the slot table');
  line();
  line();
  for (let i = 0; i < 3; i++) { need(2); at += 2 + b.readUInt16LE(at); }
  const table = new Map();
  while (at < b.length) {
    need(6);
    const marker = b[at];
    if (marker !== 0x7c && marker !== 0x24) throw new Error(`the pool file: no element at byte ${at}`);
    const length = b[at + 5];
    need(6 + length);
    table.set(`${b[at + 1]} ${b[at + 2]} ${b.readUInt16LE(at + 3)}`, b.toString('hex', at + 6, at + 6 + length));
    at += 6 + length;
    if (marker === 0x24) { need(2); at += 2 + b[at + 1]; }
    need(1);
    if (b[at++] !== 10) throw new Error(`the pool file: no line feed after the element ending at byte ${at - 1}`);
  }
  return table;
}

// The session's pool as the page holds it (the session of its form).
async function poolElements(page, srv) {
  const action = await page.getAttribute('form[name=mainform]', 'action');
  const m = /NVSID=(\d+)/.exec(action || '') || /NVSID=(\d+)/.exec(page.url());
  if (!m) throw new Error('no session on the page: ' + page.url());
  return sessionPool(srv, m[1]);
}

// An element that holds a text: its only zero byte is its last one (a text
// may change its length, a record may not).
function isText(hex) {
  const bytes = Buffer.from(hex, 'hex');
  return bytes.length > 0 && bytes.indexOf(0) === bytes.length - 1;
}

// Sends the session's pool with the page's send tool and reads the PBX's
// elements back. Every element the send changed must hold what the pool
// meant to write (its length and bytes) and keep the length it had at the
// PBX, except texts and those matched by resized (regular expressions over
// "module element index", for records the page may lengthen); the
// elements in expected ({ "module element index": hex }) must hold exactly
// those bytes. Returns the keys of the changed elements.
async function sendAndReadBack(page, srv, expected = {}, resized = []) {
  const before = await pbxElements(srv);
  const meant = await poolElements(page, srv);
  await Promise.all([page.waitForNavigation(), page.click('input[name=pool_pbx_send] + button')]);
  await backFromJob(page);
  const after = await pbxElements(srv);
  const faults = [];
  const changed = [];
  for (const [key, hex] of after) {
    if (before.get(key) === hex) continue;
    changed.push(key);
    const old = before.get(key);
    if (old !== undefined && old.length !== hex.length && !(key in expected) && !(isText(old) && isText(hex)) &&
        !resized.some((r) => r.test(key)))
      faults.push(`${key}: ${old.length / 2} bytes before the send, ${hex.length / 2} after: ${hex}`);
    if (meant.has(key) && meant.get(key) !== hex)
      faults.push(`${key}: the PBX holds ${hex}, the pool meant ${meant.get(key)}`);
  }
  for (const [key, hex] of Object.entries(expected)) {
    const got = after.get(key);
    if (got !== hex) faults.push(`${key}: the PBX holds ${got === undefined ? 'nothing' : got}, the page meant ${hex}`);
  }
  if (faults.length) throw new Error('read-back after the send:\n' + faults.join('\n'));
  return changed;
}

// An administrator logs in through /nvcfg and reads the configuration of
// the simulated PBX into the session's pool; the page is back on /nvcfg.
async function nvcfgReadAsAdmin(rig, browser, srv) {
  const page = await rig.newPage(browser);
  await page.goto(`${srv.base}/nvcfg`);
  await page.waitForURL(/\/login$/);
  await fillLogin(page, srv.user, srv.password);
  await page.waitForURL(/\/nvcfg\?NVSID=\d{32}$/);
  await page.click('input[name=pool_pbx_recv] + button');
  await page.waitForSelector('input[name=pool_load_force] + button');
  await page.click('input[name=pool_load_force] + button');
  await backFromJob(page);
  return page;
}

module.exports = { WAIT_MS, server, launch, newPage, request, formEncode, toLatin9, hiddenValue, login, fillLogin, loginHttp,
                   pbxsim, waitForValue, waitForPage, jump, backFromJob, nvcfgReadAsAdmin, pbxElements, sessionPool, poolElements,
                   sendAndReadBack };
