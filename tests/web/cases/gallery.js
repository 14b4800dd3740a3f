// The gallery page of the test application in Chromium: timeline, bar
// charts, date edits with their calendar, upload field, value link and step
// navigation; and every script call the toolkit and the applications emit
// is defined by jsfuncs.js (tests/web/cases/pages.js renders every
// application's pages for the calls they hold).
'use strict';
const fs = require('fs');
const path = require('path');
const { galleryPage, submit } = require('./gallery_helpers');

const source = path.join(__dirname, '..', '..', '..');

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
      await submit(page, 'button[onclick*="vt_save"]');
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
    name: 'the date edit: empty stays empty, a typed date is taken before a month link, an invalid one is refused and marked',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await galleryPage(rig, browser, srv);
      // An empty binding shows no date and stays empty over a post.
      assert.strictEqual(await page.inputValue('input[name=date1_d_inp]'), '--.--.----');
      await submit(page, 'button[onclick*="vt_save"]');
      assert.strictEqual(await page.textContent('#date1'), '');
      assert.strictEqual(await page.inputValue('input[name=date1_d_inp]'), '--.--.----');
      // Typed, then a month picked at once: the typed day and year stay.
      await page.fill('input[name=date1_d_inp]', '24.12.2026');
      await submit(page, 'a[href*="cal_month(\'date1\',\'5\'"]');
      assert.strictEqual(await page.textContent('#date1'), '2026-05-24');
      // 31 February is refused: the field keeps the text, marked; nothing is stored.
      await page.fill('input[name=date1_d_inp]', '31.02.2026');
      await page.dispatchEvent('input[name=date1_d_inp]', 'change');
      await submit(page, 'button[onclick*="vt_save"]');
      assert.strictEqual(await page.textContent('#date1'), '2026-05-24');
      assert.strictEqual(await page.inputValue('input[name=date1_d_inp]'), '31.02.2026');
      assert.ok((await page.getAttribute('input[name=date1_d_inp]', 'class')).split(' ').includes('invalid'));
      // Also when a month link follows the invalid text.
      await page.fill('input[name=date1_d_inp]', '31.02.2026');
      await submit(page, 'a[href*="cal_month(\'date1\',\'7\'"]');
      assert.strictEqual(await page.textContent('#date1'), '2026-05-24');
      // It stays marked over other posts until a date is typed.
      await submit(page, 'button[onclick*="vt_save"]');
      assert.strictEqual(await page.inputValue('input[name=date1_d_inp]'), '31.02.2026');
      await page.fill('input[name=date1_d_inp]', '28.02.2026');
      await page.dispatchEvent('input[name=date1_d_inp]', 'change');
      await submit(page, 'button[onclick*="vt_save"]');
      assert.strictEqual(await page.textContent('#date1'), '2026-02-28');
      assert.strictEqual(await page.getAttribute('input[name=date1_d_inp]', 'class'), 'inputelement');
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
      // The upload form stands in its row, beside the row's label, not at the page's foot.
      const row = await page.$eval('form[name=upload]', (f) => {
        const cell = f.closest('form[name=mainform] td');
        return cell ? cell.parentElement.cells[0].textContent.trim() : null;
      });
      assert.strictEqual(row, 'Upload');
      await page.setInputFiles('form[name=upload] input[name=userfile]', { name: 'b.bin', mimeType: 'application/octet-stream', buffer: bytes });
      await submit(page, 'form[name=upload] input[type=submit]');
      assert.strictEqual(await page.textContent('#gallery_upload'), `b.bin 300 ${bytes.toString('hex')} 1`);
      // Another post does not hand the file over again.
      await submit(page, 'button[onclick*="vt_save"]');
      assert.ok((await page.textContent('#gallery_upload')).endsWith(' 1'));
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'every script call the toolkit and the applications emit is defined by jsfuncs.js',
    run: async ({ srv, browser, assert, rig }) => {
      const script = fs.readFileSync(path.join(source, 'webroot', 'lib', 'jsfuncs.js'), 'latin1');
      const defined = new Set([...script.matchAll(/function\s+([A-Za-z_][A-Za-z0-9_]*)\s*\(/g)].map((m) => m[1]));
      // Calls in the string literals of the toolkit's sources: name('...
      const inline = new Set();
      const emitted = new Set();
      // The toolkit's and every application's sources.
      const files = [];
      for (const sub of [['server', 'webui'], ['server', 'webui', 'testapp'], ['server', 'webapps'], ['server', 'webapps', 'bill']]) {
        const dir = path.join(source, ...sub);
        for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.cpp'))) files.push(path.join(dir, file));
      }
      for (const file of files) {
        const text = fs.readFileSync(file, 'latin1');
        for (const lit of text.matchAll(/"((?:[^"\\\n]|\\.)*)"/g)) {
          for (const m of lit[1].matchAll(/function ([a-z_][a-z0-9_]*)\(/g)) inline.add(m[1]);
          for (const m of lit[1].matchAll(/(?:^|[^A-Za-z0-9_.])([a-z_][a-z0-9_]*)\((?='|\\'|&#39;|this)/g)) emitted.add(m[1]);
        }
      }
      assert.ok(emitted.has('cal_open') && emitted.has('ms_lb_to_hf') && emitted.has('cb_select_all') &&
                emitted.has('open_help_window') && emitted.has('open_print_window'), [...emitted].join(' '));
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
