// Every page of the configuration application in Chromium against the
// simulated PBX playing one fixture PBX (the case file runs once per
// fixture): an administrator's menu tree and top pages, a personal user's
// tree, the mini set-up where the server offers it, and the login, menu,
// settings, call-charge and contact applications. Each page is reached by
// the jumps the pages themselves offer (menu entries, links, tool buttons);
// no visible text, option or button may look like a text key, the
// administrator's pages, each posted as shown, leave nothing to send, and
// every page of every application fits a window 1280 px wide (on the
// modular fixture also the load and save-as pages with a 250-byte file name
// and the key editor showing every function). On the modular fixture failing
// jobs (a damaged pool file, a file of a newer version) must name their
// reason in words too.
'use strict';

const fs = require('fs');
const path = require('path');
const { fillLogin, backFromJob } = require('../rig');
const { expandMenus, systelOnModular } = require('./nvcfg_helpers');

// A key may follow another text without a blank ("No functioncfg_...").
const KEY = /(cfg|text|error|err|info)_[a-z0-9_]+/g;
const tool = (name) => `input[name=${name}] + button`;

// What the page shows: its visible text, the texts of every option of its
// lists, the captions of its buttons and its title.
async function shownTexts(page) {
  return page.evaluate(() => {
    const out = [document.title, document.body ? document.body.innerText : ''];
    for (const o of document.querySelectorAll('option')) out.push(o.textContent);
    for (const b of document.querySelectorAll('input[type=button], input[type=submit], button')) out.push(b.value || '');
    return out.join('\n');
  });
}

// The text keys a page shows, as "<where>: <key>" lines.
async function keysOn(page, where) {
  const found = new Set((await shownTexts(page)).match(KEY) || []);
  return [...found].map((k) => `${where}: ${k}`);
}

// The pages a page jumps to (its menu entries "goto_<page>" and links).
async function jumpsOf(page) {
  const html = await page.content();
  const out = new Set();
  for (const m of html.matchAll(/do_submit(?:_jump\(|\()(?:'|&#39;|\\')(?:goto_)?([A-Za-z0-9_]+)/g))
    if (m[0].includes('jump') || m[0].includes('goto_')) out.add(m[1]);
  return [...out];
}

// Every page fits a window 1280 px wide (the window the rig opens pages
// in, which the check confirms): nothing of it (no element, also none inside
// a box that scrolls or clips) reaches farther right. Gives
// "<where>: <width> px, <widest element>" for a page that is wider.
const FITS = 1280;
// The server's folder name, which the pictures of wide pages begin with.
let shotTag = '';
async function tooWide(page, where) {
  const [width, widest, inner] = await page.evaluate(() => {
    let right = document.documentElement.scrollWidth, name = 'the page';
    for (const e of document.body ? document.body.getElementsByTagName('*') : []) {
      const r = e.getBoundingClientRect().right + window.scrollX;
      if (r > right) {
        right = r;
        name = e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.getAttribute('name') ? `[name=${e.getAttribute('name')}]` : '') +
               (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ').join('.') : '');
      }
    }
    return [Math.ceil(right), name, window.innerWidth];
  });
  if (inner !== FITS) return [`${where}: the window is ${inner} px wide, not ${FITS}`];
  if (width <= FITS) return [];
  // A picture of the page for the one who mends it (NV_WEB_ARTEFACTS).
  const dir = process.env.NV_WEB_ARTEFACTS;
  if (dir) {
    fs.mkdirSync(dir, { recursive: true });
    const name = `wide_${shotTag}_${where.replace(/[^A-Za-z0-9_]+/g, '_')}.png`;
    await page.screenshot({ path: path.join(dir, name), fullPage: true });
  }
  return [`${where}: ${width} px, ${widest}`];
}

// Whether the page's send tool is blue: the pool holds changes to send.
const sendPending = (page) => page.evaluate(() => {
  const b = document.querySelector('input[name=pool_pbx_send] + button');
  return !!b && /color:\s*blue/.test(b.getAttribute('style') || '');
});

// Opens every page reachable by jumps from where the browser is, in one
// session; returns the keys shown, the pages seen and the pages after
// which, opened and left without an edit, the pool had changes to send.
// With wide, the pages wider than the window are added to it.
async function crawl(page, label, wide = null) {
  const found = [];
  const writers = [];
  const seen = new Set();
  const start = await page.inputValue('input[name=cur_page]', { timeout: 15000 }).catch(() => '');
  await expandMenus(page);
  const queue = [start];
  seen.add(start);
  found.push(...await keysOn(page, `${label} ${start}`));
  if (wide) wide.push(...await tooWide(page, `${label} ${start}`));
  for (const target of await jumpsOf(page)) if (!seen.has(target)) { seen.add(target); queue.push(target); }
  let left = start;
  for (let i = 1; i < queue.length; i++) {
    const target = queue[i];
    // A jump posts the form; the answer is a new page (or the same one when
    // the page is not offered to this user).
    await Promise.all([page.waitForNavigation(), page.evaluate((t) => do_submit_jump(t), target)]);
    await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
    const at = await page.inputValue('input[name=cur_page]');
    if (!writers.length && await sendPending(page)) writers.push(`${label} ${left}`);
    left = at;
    found.push(...await keysOn(page, `${label} ${at}`));
    if (wide) wide.push(...await tooWide(page, `${label} ${at}`));
    for (const next of await jumpsOf(page)) if (!seen.has(next)) { seen.add(next); queue.push(next); }
  }
  return { found, writers, pages: queue.length, start };
}

async function loginAt(rig, browser, srv, app, user) {
  const page = await rig.newPage(browser);
  await page.goto(`${srv.base}/${app}`);
  await page.waitForURL(/\/login$/);
  await fillLogin(page, user, srv.password);
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
  return page;
}

// A job that fails: its page (and the page it returns to) shows the reason
// in words.
async function failingJob(page, start) {
  await start();
  await page.waitForURL(/\/job/, { timeout: 15000 });
  // The job page ends with its error entries (it stays on /job) or goes back.
  await page.waitForFunction(() => !/\/job/.test(location.pathname) ||
                                   /\b(cancel|back)\b/i.test(document.body.innerHTML) && !document.querySelector('.progress') ||
                                   document.querySelector('.error'), null, { timeout: 30000 });
  return page;
}

module.exports = [
  {
    name: 'no page of any tree shows a text key',
    timeout: 400000,
    run: async ({ srv, browser, assert, rig }) => {
      shotTag = path.basename(srv.folder).replace(/^server_/, '');
      // On the modular fixture a pool file with the longest name a save
      // writes (250 bytes, letters outside ASCII among them): the load and
      // save-as pages list it and still fit.
      if (shotTag.includes('modular')) {
        const long = 'Ω'.repeat(40) + 'n'.repeat(166) + '.nvf';
        fs.copyFileSync(path.join(srv.folder, 'fixture.nvf'), path.join(srv.folder, 'files', long));
      }
      const found = [];
      // The pages of both trees and of the mini set-up wider than the window.
      const wide = [];
      // The administrator: the pages of the menu and of the top tree.
      const admin = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      const adminRun = await crawl(admin, 'admin', wide);
      found.push(...adminRun.found);
      assert.ok(adminRun.pages > 10, `the administrator reaches ${adminRun.pages} pages`);
      // Each jump posted its page as the browser showed it: opening and
      // leaving a page writes nothing, so the send tool stays plain...
      assert.deepStrictEqual(adminRun.writers, [], 'opened and left, a page left changes to send');
      // ...and sent, the PBX holds what the pool meant to write, every
      // element at its length.
      if (!await admin.$(tool('pool_pbx_send')))
        await Promise.all([admin.waitForNavigation(), admin.evaluate((t) => do_submit_jump(t), adminRun.start)]);
      await admin.waitForSelector(tool('pool_pbx_send'));
      await rig.sendAndReadBack(admin, srv);
      // No text the pool or the PBX holds is a text key (defaults that hold
      // a text hold it in the server's language).
      const pool = await rig.poolElements(admin, srv);
      for (const [where, table] of [['pool', pool], ['PBX', await rig.pbxElements(srv)]])
        for (const [key, hex] of table) {
          const keys = Buffer.from(hex, 'hex').toString('latin1').match(KEY);
          if (keys) found.push(`${where} element ${key}: ${keys.join(', ')}`);
        }
      // The key editor of a system telephone, also with every function
      // shown (on the modular fixture, whose port 1 gets one).
      if (shotTag.includes('modular')) {
        await systelOnModular(admin);
        await rig.jump(admin, 'profi_systel_keys');
        await Promise.all([admin.waitForNavigation(),
                           admin.selectOption('select[name=key_profi_systel_keys_0_phonesel]', '8')]);
        await admin.waitForSelector(tool('pkey_40_0_8_0'));
        wide.push(...await tooWide(admin, 'admin profi_systel_keys'));
        await Promise.all([admin.waitForNavigation(), admin.click(tool('pkey_40_0_8_0'))]);
        await admin.waitForSelector(tool('key_color_0_3'));
        wide.push(...await tooWide(admin, 'admin key editor'));
        const functions = () => admin.evaluate(() => document.querySelectorAll('a[href*=key_function]').length);
        const some = await functions();
        await admin.evaluate(() => do_submit_ajax_form('key_group', 65535, 1));
        await admin.waitForFunction((n) => document.querySelectorAll('a[href*=key_function]').length > n, some);
        wide.push(...await tooWide(admin, 'admin key editor, every function'));
      }
      await admin.context().close();
      // A personal user (right "pd") and a user without rights.
      for (const user of ['diverter', 'plain']) {
        const personal = await loginAt(rig, browser, srv, 'nvcfg', user);
        if (/\/job/.test(personal.url())) await backFromJob(personal);
        found.push(...(await crawl(personal, user, wide)).found);
        await personal.context().close();
      }
      // The other applications, and the mini set-up where it is offered.
      const apps = ['menu', 'settings', 'bill', 'contact'];
      const mini = await rig.request(srv, 'GET', '/miniset');
      if (mini.status !== 404) apps.push('miniset');
      for (const app of apps) {
        const page = await loginAt(rig, browser, srv, app, srv.user);
        if (app === 'miniset' && await page.$(tool('pool_load_force'))) {
          await page.click(tool('pool_load_force'));
          await backFromJob(page, /\/miniset/);
        }
        found.push(...(await crawl(page, app, wide)).found);
        await page.context().close();
      }
      const login = await rig.newPage(browser);
      await login.goto(`${srv.base}/login`);
      await login.waitForSelector('input[name=user]');
      found.push(...await keysOn(login, 'login'));
      wide.push(...await tooWide(login, 'login'));
      await login.context().close();
      assert.deepStrictEqual(found, [], 'text keys shown:\n' + found.join('\n'));
      assert.deepStrictEqual(wide, [], `pages wider than ${FITS} px:\n` + wide.join('\n'));
    },
  },
  {
    name: 'failing jobs name their reason in words',
    run: async ({ srv, browser, assert, rig }) => {
      // Once, on the modular fixture.
      if (path.basename(srv.folder) !== 'server_nvcfg_crawl_modular') return;
      const found = [];
      const page = await loginAt(rig, browser, srv, 'nvcfg', srv.user);
      const upload = async (name, bytes) => {
        const file = path.join(srv.folder, name);
        fs.writeFileSync(file, bytes);
        await page.click(tool('pool_load'));
        await page.waitForSelector('input[name=userfile]', { state: 'attached' });
        await page.setInputFiles('input[name=userfile]', file);
        await page.click('form[name=upload] input[type=submit]');
      };
      const pool = fs.readFileSync(path.join(srv.folder, 'fixture.nvf'));
      // A damaged file, and one whose format version is newer than any.
      const newer = Buffer.from(pool.toString('latin1').replace(/\tFV\d+/, '\tFV99'), 'latin1');
      const cases = [['damaged.nvf', Buffer.from('not a pool file at all')], ['newer.nvf', newer]];
      for (const [name, bytes] of cases) {
        await failingJob(page, () => upload(name, bytes));
        found.push(...await keysOn(page, `upload ${name}`));
        const words = await shownTexts(page);
        assert.match(words, /Error reason: /, `${name}: the job names its error`);
        await page.goto(`${srv.base}/nvcfg?NVSID=${/NVSID=(\d{32})/.exec(page.url())[1]}`);
        await page.waitForSelector(tool('pool_load'));
      }
      assert.deepStrictEqual(found, [], 'text keys shown:\n' + found.join('\n'));
      await page.context().close();
    },
  },
];
