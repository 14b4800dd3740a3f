// Every page of every application in Chromium: no console error; every
// script call the page holds is defined; the base style sheet is loaded
// first and every class the page uses is defined by a sheet it loads; the
// "?" buttons open their help pages and the glossary holds the help topics.
// Screenshots of the login, menu, /contact, /bill and /settings pages at
// 1280x800 go to the artefact folder (NV_WEB_ARTEFACTS) for a person to
// look at; they are not compared. It runs on an nvsock of its own, whose
// contact.db and bill.db it fills with the sqlite3 tool.
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

function sqlite(srv, db, sql) {
  return execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', path.join(srv.folder, 'dbf', db)], { input: sql, encoding: 'utf8', timeout: 10000 });
}

const VIEWPORT = { width: 1280, height: 800 };

// What one page holds: the script calls that do not resolve, the classes no
// loaded sheet defines, and the style sheets in their order.
async function inspect(page) {
  return page.evaluate(() => {
    const calls = new Set();
    for (const e of document.querySelectorAll('*')) {
      for (const a of e.attributes) {
        const v = a.name === 'href' ? (a.value.startsWith('javascript:') ? a.value.slice(11) : '') : a.name.startsWith('on') ? a.value : '';
        let text = v;
        try { text = decodeURIComponent(v); } catch (x) { /* a value with a bare "%" */ }
        for (const m of text.matchAll(/(?:^|[^A-Za-z0-9_.'"])([a-z_][a-z0-9_]*)\(/g)) calls.add(m[1]);
      }
    }
    const keywords = new Set(['if', 'return', 'select', 'while', 'for', 'function']);
    const undefinedCalls = [...calls].filter((n) => !keywords.has(n) && typeof window[n] !== 'function');
    const defined = new Set();
    const walk = (rules) => {
      for (const r of rules) {
        if (r.styleSheet) walk(r.styleSheet.cssRules);
        if (r.cssRules) walk(r.cssRules);
        if (r.selectorText) for (const m of r.selectorText.matchAll(/\.([A-Za-z_][A-Za-z0-9_-]*)/g)) defined.add(m[1]);
      }
    };
    for (const s of document.styleSheets) walk(s.cssRules);
    const used = new Set();
    for (const e of document.querySelectorAll('[class]')) for (const c of e.classList) used.add(c);
    const sheets = [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href'));
    return { undefinedCalls, undefinedClasses: [...used].filter((c) => !defined.has(c)).sort(), sheets };
  });
}

async function check(assert, page, what) {
  await page.waitForLoadState('load');
  const r = await inspect(page);
  assert.deepStrictEqual(r.undefinedCalls, [], `${what}: script calls without a function`);
  assert.strictEqual(r.sheets[0], '/lib/styles_base.css', `${what}: the base sheet first (${r.sheets})`);
  assert.deepStrictEqual(r.undefinedClasses, [], `${what}: classes no loaded sheet defines`);
  assert.deepStrictEqual(page.errors, [], `${what}: console errors`);
}

function artefacts(srv) {
  const dir = process.env.NV_WEB_ARTEFACTS || path.join(srv.folder, '..', 'artefacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

async function shot(page, srv, name) {
  await page.screenshot({ path: path.join(artefacts(srv), `${name}.png`) });
}

async function open(rig, browser, srv, app) {
  const page = await rig.newPage(browser, { viewport: VIEWPORT });
  page.on('dialog', (d) => d.dismiss());
  await page.goto(`${srv.base}/${app}`);
  await rig.fillLogin(page, srv.user, srv.password);
  await page.waitForURL(new RegExp(`/${app}\\?NVSID=\\d{32}$`));
  return { page, sid: /NVSID=(\d{32})/.exec(page.url())[1] };
}

async function visit(page, url) {
  await Promise.all([page.waitForNavigation(), page.goto(url)]);
}

// A post of the page's button of that name.
async function press(page, name) {
  const button = page.locator(`[onclick*="('${name}'"], [href*="('${name}'"]`).first();
  await Promise.all([page.waitForNavigation(), button.evaluate((e) => e.click())]);
}

// Clicks the "?" button: the help window opens the page of that name, in
// the page's language, holding the topics of its application.
async function help(assert, page, file, topics) {
  const [popup] = await Promise.all([page.waitForEvent('popup'), page.locator('[href*="open_help_window"]').first().click()]);
  await popup.waitForLoadState('load');
  assert.ok(popup.url().endsWith(`/help/${file}`), popup.url());
  const ids = await popup.$$eval('.helptopic', (l) => l.map((d) => d.id));
  for (const t of topics) assert.ok(ids.includes(t), `${file}: ${t} in ${ids}`);
  const sheets = await popup.$$eval('link[rel=stylesheet]', (l) => l.map((e) => e.getAttribute('href')));
  assert.deepStrictEqual(sheets, ['/lib/styles_base.css', '/lib/styles_help.css']);
  assert.strictEqual(await popup.evaluate(() => document.characterSet), 'ISO-8859-15');
  await popup.close();
}

module.exports = [
  {
    name: 'login, menu, glossary and job pages: calls, classes, sheets, no console error',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser, { viewport: VIEWPORT });
      await page.goto(`${srv.base}/login`);
      await page.waitForSelector('input[name=user]');
      await check(assert, page, 'login');
      await shot(page, srv, 'login');
      await rig.fillLogin(page, srv.user, srv.password);
      await page.waitForURL(/\/menu\?NVSID=\d{32}$/);
      await check(assert, page, 'menu');
      await shot(page, srv, 'menu');
      const sid = /NVSID=(\d{32})/.exec(page.url())[1];
      await visit(page, `${srv.base}/glossary?NVSID=${sid}&topic=contents`);
      await check(assert, page, 'glossary contents');
      // The contents list the topics of every application.
      const topics = await page.$$eval('a.helplink', (l) => l.map((a) => a.textContent));
      for (const t of ['Login', 'Start page', 'Contacts', 'Contact page', 'Call charges', 'Call list', 'Filters',
        'Statistics', 'Archives', 'Print', 'Settings', 'Users and rights', 'Job progress'])
        assert.ok(topics.includes(t), `${t} in ${topics}`);
      await visit(page, `${srv.base}/glossary?NVSID=${sid}&topic=Call%20charges`);
      await check(assert, page, 'glossary topic');
      assert.strictEqual(await page.textContent('.topic'), 'Call charges');
      // An alias leads to its topic; other topics' names in the text are links.
      const links = await page.$$eval('.glossary a', (l) => l.map((a) => a.textContent));
      assert.ok(links.includes('Call list') && links.includes('Filters'), links.join('|'));
      await visit(page, `${srv.base}/glossary?NVSID=${sid}&topic=Menu`);
      assert.strictEqual(await page.textContent('.topic'), 'Start page');
      await visit(page, `${srv.base}/job?NVSID=${sid}`);
      await check(assert, page, 'job');
      await visit(page, `${srv.base}/login?NVSID=99999999999999999999999999999999`);
      await check(assert, page, 'invalid session');
      await page.context().close();
    },
  },
  {
    name: 'the contact pages: calls, classes, sheets, the help page, no console error',
    run: async ({ srv, browser, assert, rig }) => {
      sqlite(srv, 'contact.db', `
        delete from note; delete from address; delete from communication; delete from contact;
        insert into contact (id, name, firstname, company, owner, permissions, lng_id) values (1, 'Mueller', 'Anna', 'Acme', '${srv.user}', 0, 1);
        insert into communication (comm_id, id, number, realnumber, type_id, kind_id, standard, powerdial, rings, pb_index) values
          (1, 1, '030 1234', '0301234', 0, 1, 1, 0, 4, -1), (2, 1, 'anna@example.org', 'anna@example.org', 2, 0, 1, 0, 0, -1);
        insert into address (addr_id, id, street, zip, city, country, province, kind_id) values (1, 1, 'Hauptstr. 1', '10115', 'Berlin', '', '', 1);
        insert into note (note_id, owner, id, title, note, date) values (1, '${srv.user}', 1, 'Call back', 'Tuesday', '24-05-17');`);
      const { page } = await open(rig, browser, srv, 'contact');
      await check(assert, page, 'contact list');
      await shot(page, srv, 'contact');
      await help(assert, page, 'contact_en.html', ['contact', 'contact_page', 'contact_share', 'contact_pb', 'dial']);
      // A contact's page with each of its tabs, and its phone-book link page.
      await Promise.all([page.waitForNavigation(), page.click('a.linkbtn:text-is("Mueller, Anna, Acme")')]);
      await check(assert, page, 'contact numbers');
      for (const tab of [1, 2]) {
        await press(page, `contact_tab_${tab}`);
        await check(assert, page, `contact tab ${tab}`);
      }
      await press(page, 'contact_tab_0');
      if (await page.$('[href*="(\'pb_"], [onclick*="(\'pb_"]')) {
        await press(page, await page.$eval('[href*="(\'pb_"], [onclick*="(\'pb_"]', (e) => /\('(pb_[^']*)'/.exec(e.getAttribute('href') || e.getAttribute('onclick'))[1]));
        await check(assert, page, 'contact phone-book link');
      }
      await press(page, 'hb_top');
      await press(page, 'add_contact');
      await check(assert, page, 'new contact');
      await page.context().close();
    },
  },
  {
    name: 'the call-charge pages: calls, classes, sheets, the help page, no console error',
    run: async ({ srv, browser, assert, rig }) => {
      sqlite(srv, 'bill.db', `
        delete from stdbill; delete from filter;
        insert into stdbill (id, "time", number, "user", carrier, duration, costs, ucosts, incoming, oldflag, project_id) values
          (1, '2006-01-10 10:00:00', '0301234', 21, '', 65, 0.12, 0.12, 0, 0, 0),
          (2, '2006-02-11 10:00:00', '0309999', 22, '', 30, 0.06, 0.06, 1, 1, 0);`);
      const { page, sid } = await open(rig, browser, srv, 'bill');
      await check(assert, page, 'bill list');
      await shot(page, srv, 'bill');
      await help(assert, page, 'bill_en.html', ['bill', 'bill_list', 'bill_filter', 'bill_stat', 'bill_archive', 'bill_print']);
      for (const [button, what] of [['view_mode_1', 'comparison'], ['view_mode_2', 'progress'], ['view_mode_0', 'list']]) {
        await press(page, button);
        await check(assert, page, `bill ${what}`);
      }
      // A filter of each kind the list offers, and the archive tab.
      for (const button of ['r0_day', 'r0_number', 'r0_user', 'r0_carrier']) {
        await press(page, button);
        await check(assert, page, `bill filter ${button}`);
      }
      await Promise.all([page.waitForNavigation(), page.locator('[href*="vtcgl_profi_so"]').first().evaluate((e) => e.click())]);
      await check(assert, page, 'bill archives');
      await visit(page, `${srv.base}/bill?NVSID=${sid}&jump_page=page_bill_print_html`);
      await check(assert, page, 'bill print');
      await page.context().close();
    },
  },
  {
    name: 'every settings page: calls, classes, sheets, no console error',
    run: async ({ srv, browser, assert, rig }) => {
      const { page, sid } = await open(rig, browser, srv, 'settings');
      await check(assert, page, 'settings');
      const pages = await page.$$eval('input[name^="goto_page_"]', (l) => l.map((e) => e.name.slice(5)));
      assert.ok(pages.length >= 5, pages.join(' '));
      for (const p of pages) {
        await visit(page, `${srv.base}/settings?NVSID=${sid}&jump_page=${p}`);
        await check(assert, page, `settings ${p}`);
        if (p === 'page_users') await shot(page, srv, 'settings');
      }
      await page.context().close();
    },
  },
  {
    name: 'the toolkit test application\'s pages: calls, classes, sheets, no console error',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser, { viewport: VIEWPORT });
      await rig.login(page, srv);
      for (const p of ['home', 'forms', 'widgets', 'choice', 'model', 'gallery']) {
        await Promise.all([page.waitForNavigation(), page.click(`#link_${p}`)]);
        await check(assert, page, `uitest ${p}`);
      }
      await page.context().close();
    },
  },
];
