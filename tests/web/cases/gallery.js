// The gallery page of the test application in Chromium: timeline, bar
// charts, date edits with their calendar, upload field, value link, step
// navigation and the visual table (paging, tabs, row copy); crafted posts
// through a plain HTTP client; and every script call the widgets emit is
// defined by jsfuncs.js.
'use strict';
const fs = require('fs');
const path = require('path');

const form = { 'Content-Type': 'application/x-www-form-urlencoded' };
const source = path.join(__dirname, '..', '..', '..');

async function galleryPage(rig, browser, srv) {
  const page = await rig.newPage(browser);
  const sid = await rig.login(page, srv);
  await Promise.all([page.waitForNavigation(), page.click('#link_gallery')]);
  await page.waitForSelector('#link_posted', { state: 'attached' });
  return { page, sid };
}

const submit = (page, selector) => Promise.all([page.waitForNavigation(), page.click(selector)]);

// The shown row names of the visual table.
const tableRows = (page) => page.$$eval('input[name^="vt_"]', (l) => l.map((e) => e.name).filter((n) => /^vt_\d+_1$/.test(n)));

// A plain session on the gallery page: { post(fields) -> html }.
async function httpGallery(rig, srv) {
  const { sid, html } = await rig.loginHttp(srv);
  const url = `/uitest?NVSID=${sid}`;
  let body = html;
  const post = async (fields) => {
    const r = await rig.request(srv, 'POST', url, rig.formEncode(Object.assign({
      post_cookie: rig.hiddenValue(body, 'post_cookie'), cur_page: rig.hiddenValue(body, 'cur_page') }, fields)), form);
    body = r.body;
    return body;
  };
  await post({ jump_page: 'gallery' });
  return { post, sid, url };
}

module.exports = [
  {
    name: 'the gallery renders every widget with its images and no console errors',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await galleryPage(rig, browser, srv);
      // Timeline: 96 quarter hours of 6 pixels, runs 20, 4, 20 and 16 slots.
      const runs = await page.$$eval('td[bgcolor^="#"][width]', (l) => l.filter((td) => td.closest('table').getAttribute('bgcolor') === 'silver')
        .map((td) => [td.getAttribute('width'), td.textContent]));
      assert.deepStrictEqual(runs.map((r) => r[0]), ['120', '24', '120', '96']);
      // The name is cut to the run's width (96 pixels: 13 characters).
      assert.strictEqual(runs[3][1], '<night & \'lat');
      const labels = await page.$$eval('td.tlscale', (l) => l.map((td) => td.textContent));
      assert.strictEqual(labels.length, 24);
      assert.strictEqual(labels[23], '23');
      // Horizontal bars: 30 of 30 fills all, 15 half, -5 and 0 nothing.
      const fills = await page.$$eval('table[width="400"] td[bgcolor]', (l) => l.map((td) => td.getAttribute('width')));
      assert.deepStrictEqual(fills, ['100%', '50%']);
      const widths = await page.$$eval('table[width="400"] td[bgcolor]', (l) => l.map((td) => Math.round(td.getBoundingClientRect().width)));
      // Of the 240 pixels of the bar cell, the full bar takes all but its blank, the half bar half.
      assert.ok(widths[0] > 220 && Math.abs(widths[1] - 120) <= 4, `bar widths ${widths}`);
      const vertical = await page.$$eval('td[title][height][bgcolor]', (l) => l.map((td) => td.getAttribute('height')));
      assert.deepStrictEqual(vertical, ['4%', '16%', '36%', '64%', '100%']);
      await page.screenshot({ path: path.join(srv.folder, 'gallery.png'), fullPage: true });
      // Every image of the page exists.
      const broken = await page.$$eval('img', (l) => l.filter((i) => !i.complete || i.naturalWidth === 0).map((i) => i.src));
      assert.deepStrictEqual(broken, []);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'bar chart, value link and step navigation post their values',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await galleryPage(rig, browser, srv);
      await submit(page, 'a:text-is("March")');
      assert.strictEqual(await page.textContent('#bar_key'), "it's");
      await submit(page, 'a[href*="file"]');
      assert.strictEqual(await page.textContent('#link_posted'), "file 'a'.txt");
      const text = await page.evaluate(() => document.body.innerText);
      assert.ok(text.includes('Step 4 of 4'), text);
      assert.ok(text.includes('All steps done'));
      await submit(page, 'button:has-text("Widgets")');
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'widgets');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'the calendar picks months, days and years; typed dates and times are stored',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await galleryPage(rig, browser, srv);
      await page.fill('input[name=date1_d_inp]', '31.01.2008');
      await page.dispatchEvent('input[name=date1_d_inp]', 'change');
      await submit(page, 'button[onclick*="vt_show_1"]');
      assert.strictEqual(await page.textContent('#date1'), '2008-01-31');
      await submit(page, 'a[href*="cal_month(\'date1\',\'2\'"]');
      assert.strictEqual(await page.textContent('#date1'), '2008-02-29');
      await submit(page, 'a[href*="cal_day(\'date1\',\'3\'"]');
      assert.strictEqual(await page.textContent('#date1'), '2008-02-03');
      const year = String(new Date().getFullYear());
      await Promise.all([page.waitForNavigation(), page.selectOption('select[name=date1_year]', year)]);
      assert.strictEqual(await page.textContent('#date1'), `${year}-02-03`);
      // February's day table: the 1st in the right weekday column, the rest blank.
      const first = await page.$$eval('a[href*="cal_day(\'date1\'"]', (l) => l[0].closest('tr').rowIndex);
      assert.strictEqual(first, 1);
      // The pop-up date edit opens by ajax, closes after a day and stores the time.
      assert.strictEqual(await page.$('a[href*="cal_day(\'date2\'"]'), null);
      await page.click('a[href*="cal_open(\'date2\',\'o\'"]');
      await page.waitForSelector('a[href*="cal_day(\'date2\',\'12\'"]');
      await page.click('a[href*="cal_day(\'date2\',\'12\'"]');
      await page.waitForSelector('a[href*="cal_open(\'date2\',\'o\'"]');
      await page.fill('input[name=date2_t_inp]', '9:41');
      const done = page.waitForResponse((r) => (r.request().postData() || '').startsWith('ajax_o=date2'));
      await page.press('input[name=date2_t_inp]', 'Tab');
      await done;
      await page.reload();
      assert.ok(/^\d{4}-\d\d-12 09:41:00$/.test(await page.textContent('#date2')), await page.textContent('#date2'));
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'an upload reaches its handler byte for byte, once',
    run: async ({ srv, browser, assert, rig }) => {
      const bytes = Buffer.alloc(300);
      for (let i = 0; i < bytes.length; ++i) bytes[i] = (i * 11 + 5) & 0xff;
      bytes.write('\r\n--x\r\n\0', 40, 'latin1');
      const { page } = await galleryPage(rig, browser, srv);
      await page.setInputFiles('form[name=upload] input[name=userfile]', { name: 'b.bin', mimeType: 'application/octet-stream', buffer: bytes });
      await submit(page, 'form[name=upload] input[type=submit]');
      assert.strictEqual(await page.textContent('#gallery_upload'), `b.bin 300 ${bytes.toString('hex')} 1`);
      // Another post does not hand the file over again.
      await submit(page, 'button[onclick*="vt_show_1"]');
      assert.ok((await page.textContent('#gallery_upload')).endsWith(' 1'));
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'the visual table pages through 25 rows at 10 a page and tabs hide their columns',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await galleryPage(rig, browser, srv);
      let rows = await tableRows(page);
      assert.strictEqual(rows.length, 10);
      assert.strictEqual(rows[0], 'vt_0_1');
      assert.strictEqual((await page.$$('img[src="/images/page_up_dis.gif"]')).length, 2);
      assert.strictEqual((await page.$$('a[href*="\'vt\',%20\'j10\'"]')).length, 2);
      await submit(page, 'a[href*="\'vt\',%20\'j10\'"]');
      rows = await tableRows(page);
      assert.deepStrictEqual([rows[0], rows.length], ['vt_10_1', 10]);
      await submit(page, 'a[href*="\'vt\',%20\'j20\'"]');
      rows = await tableRows(page);
      assert.deepStrictEqual([rows[0], rows.length], ['vt_20_1', 5]);
      assert.strictEqual((await page.$$('img[src="/images/page_down_dis.gif"]')).length, 2);
      // Tab 1 shows the name and its two columns; tab 2 only the name and its one.
      assert.ok(await page.$('input[name=vt_20_2]'));
      assert.strictEqual(await page.$('input[name=vt_20_3]'), null);
      await submit(page, 'button[onclick*="vt_show_2"]');
      assert.strictEqual(await page.$('input[name=vt_20_1]'), null);
      assert.ok(await page.$('input[name=vt_20_3]'));
      const heads = await page.$$eval('td.vistableheader', (l) => l.map((td) => td.textContent.trim()));
      assert.deepStrictEqual(heads, ['Name', 'Second tab']);
      await submit(page, 'button[onclick*="vt_show_1"]');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'row copy: choose rows and columns, copy, and disabled targets stay',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await galleryPage(rig, browser, srv);
      if (!(await page.$('input[name=vt_0_1]'))) await submit(page, 'a[href*="\'vt\',%20\'j0\'"]');
      await page.fill('input[name=vt_0_1]', 'one');
      await page.fill('input[name=vt_0_2]', 'two');
      await submit(page, 'a[href*="\'vt\',%20\'c0\'"]');
      // The panel: the source row, the other rows (escaped names), the column boxes.
      const options = await page.$$eval('select[name=vt_lb_vt] option', (l) => l.map((o) => o.textContent));
      assert.strictEqual(options.length, 24);
      assert.ok(options.includes('Row 3 <b>&'));
      assert.strictEqual(await page.$('img[src="/images/page_down_off.gif"]'), null, 'no paging while copying');
      await page.selectOption('select[name=vt_lb_vt]', ['1', '5', '12']);
      assert.strictEqual(await page.inputValue('input[name=vt_lb_d_vt]'), '|1||5||12|');
      assert.ok(await page.isChecked('#vt_cb_1_vt'));
      await page.uncheck('#vt_cb_2_vt');
      await submit(page, 'button[onclick*="\'vt\',\'D\'"]');
      assert.strictEqual(await page.$('select[name=vt_lb_vt]'), null);
      assert.strictEqual(await page.inputValue('input[name=vt_1_1]'), 'one');
      assert.strictEqual(await page.inputValue('input[name=vt_1_2]'), '');
      assert.strictEqual(await page.inputValue('input[name=vt_5_1]'), '', 'the locked cell is not copied into');
      await submit(page, 'a[href*="\'vt\',%20\'j10\'"]');
      assert.strictEqual(await page.inputValue('input[name=vt_12_1]'), 'one');
      // Cancel ends copying without a change.
      await submit(page, 'a[href*="\'vt\',%20\'c12\'"]');
      await submit(page, 'button[onclick*="\'vt\',\'C\'"]');
      assert.strictEqual(await page.$('select[name=vt_lb_vt]'), null);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a multi-selection list with a limit of 3, and its pop-up',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await galleryPage(rig, browser, srv);
      const item = (c, i) => `a[href*="'months','${c}%20${i}'"]`;
      for (const i of [0, 1, 2]) {
        await page.click(item('s', i));
        await page.waitForSelector(item('u', i));
      }
      // Three chosen: the others are text, the chosen stay links.
      assert.strictEqual((await page.$$('a[href*="\'months\',\'s%20"]')).length, 0);
      assert.strictEqual((await page.$$('a[href*="\'months\',\'u%20"]')).length, 3);
      await page.click(item('u', 1));
      await page.waitForSelector(item('s', 1));
      // Nine can be chosen again: not the two chosen, not December.
      assert.strictEqual((await page.$$('a[href*="\'months\',\'s%20"]')).length, 9);
      await page.reload();
      assert.strictEqual(await page.textContent('#months'), '1010000000000000');
      // The pop-up shows the empty text closed; opened, every month and "All".
      assert.ok((await page.evaluate(() => document.body.innerText)).includes('none chosen'));
      await submit(page, 'a[href*="\'months_pop\',\'o\'"]');
      await submit(page, 'a:text-is("All")');
      await submit(page, 'a[href*="\'months_pop\',\'c\'"]');
      const shown = await page.$$eval('a[href*="\'months_pop\',\'u%20"]', (l) => l.length);
      assert.strictEqual(shown, 2, 'closed: two chosen months, then the marker');
      assert.ok((await page.evaluate(() => document.body.innerText)).includes('...'));
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
      // Crafted: December cannot be chosen, nor a fourth month.
      const g = await httpGallery(rig, srv);
      let html = await g.post({ months: 's 11' });
      for (const m of ['s 3', 's 4', 's 5', 's 6']) html = await g.post({ months: m });
      assert.ok(html.includes('<code class="shown" id="months">0001110000000000</code>'), html.slice(-3000));
    },
  },
  {
    name: 'crafted posts: jumps are clamped, copies only of table rows, calendar commands range-checked',
    run: async ({ srv, assert, rig }) => {
      const g = await httpGallery(rig, srv);
      let html = await g.post({ vt: 'j999' });
      assert.ok(html.includes('name="vt_24_1"'), 'the last row is shown');
      html = await g.post({ vt: 'j-5' });
      assert.ok(html.includes('name="vt_24_1"'), 'a negative jump changes nothing');
      html = await g.post({ vt: 'c999' });
      assert.ok(!html.includes('vt_lb_vt'), 'no copy of a row that does not exist');
      html = await g.post({ date1: '|24.12.2009|' });
      assert.ok(html.includes('<code class="shown" id="date1">2009-12-24</code>'));
      for (const cmd of ['M13', 'M0', 'D40', 'Y0', 'D-1', 'Y12345']) {
        html = await g.post({ date1: `${cmd}|24.12.2009|` });
        assert.ok(html.includes('<code class="shown" id="date1">2009-12-24</code>'), cmd);
      }
      // A bar key the chart does not have is not stored.
      const chart = /do_submit\(&#39;(vo\d+)&#39;,%20&#39;jan/.exec(html);
      assert.ok(chart, 'the bar chart is clickable');
      html = await g.post({ [chart[1]]: 'forged' });
      assert.ok(html.includes('<code class="shown" id="bar_key"></code>'));
    },
  },
  {
    name: 'every script call a widget emits is defined by jsfuncs.js',
    run: async ({ srv, browser, assert, rig }) => {
      const script = fs.readFileSync(path.join(source, 'webroot', 'lib', 'jsfuncs.js'), 'latin1');
      const defined = new Set([...script.matchAll(/function\s+([A-Za-z_][A-Za-z0-9_]*)\s*\(/g)].map((m) => m[1]));
      // Calls in the string literals of the toolkit's sources: name('...
      const inline = new Set();
      const emitted = new Set();
      const dir = path.join(source, 'server', 'webui');
      for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.cpp'))) {
        const text = fs.readFileSync(path.join(dir, file), 'latin1');
        for (const lit of text.matchAll(/"((?:[^"\\\n]|\\.)*)"/g)) {
          for (const m of lit[1].matchAll(/function ([a-z_][a-z0-9_]*)\(/g)) inline.add(m[1]);
          for (const m of lit[1].matchAll(/(?:^|[^A-Za-z0-9_.])([a-z_][a-z0-9_]*)\((?='|\\'|&#39;|this)/g)) emitted.add(m[1]);
        }
      }
      assert.ok(emitted.has('cal_open') && emitted.has('ms_lb_to_hf') && emitted.has('cb_select_all'), [...emitted].join(' '));
      const missing = [...emitted].filter((f) => !defined.has(f) && !inline.has(f));
      assert.deepStrictEqual(missing, []);
      // And every call in the pages as the browser sees them resolves.
      const page = await rig.newPage(browser);
      await rig.login(page, srv);
      for (const link of ['#link_home', '#link_forms', '#link_widgets', '#link_gallery']) {
        await submit(page, link);
        const calls = await page.evaluate(() => {
          const names = new Set();
          for (const e of document.querySelectorAll('*')) {
            for (const a of e.attributes) {
              const v = a.name === 'href' ? (a.value.startsWith('javascript:') ? a.value.slice(11) : '') : a.name.startsWith('on') ? a.value : '';
              for (const m of decodeURIComponent(v).matchAll(/(?:^|[^A-Za-z0-9_.])([a-z_][a-z0-9_]*)\(/g)) names.add(m[1]);
            }
          }
          return [...names].filter((n) => n !== 'select' && n !== 'if' && n !== 'return' && typeof window[n] !== 'function');
        });
        assert.deepStrictEqual(calls, [], link);
      }
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
