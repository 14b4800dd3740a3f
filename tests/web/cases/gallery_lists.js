// The lists and the table of the gallery page in Chromium: the visual
// table (paging, tab group, row copy), the multi-selection lists and the
// ordered list; crafted posts through a plain HTTP client.
'use strict';
const { galleryPage, submit, tableRows, httpGallery } = require('./gallery_helpers');

module.exports = [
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
      // The tab group switches by ajax.
      assert.strictEqual(await page.getAttribute('#ajax_vt td.tabsel img', 'src'), '/images/tab_tab.gif');
      await page.click('#ajax_vt td.tabunsel a:has-text("Second tab")');
      await page.waitForSelector('input[name=vt_20_3]');
      assert.strictEqual(await page.$('input[name=vt_20_1]'), null);
      const heads = await page.$$eval('td.vistableheader', (l) => l.map((td) => td.textContent.trim()));
      assert.deepStrictEqual(heads, ['Name', 'Second tab']);
      assert.strictEqual((await page.textContent('#ajax_vt td.tabsel')).trim(), 'Second tab');
      await page.click('#ajax_vt td.tabunsel a:has-text("First tab")');
      await page.waitForSelector('input[name=vt_20_1]');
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
    name: 'the ordered list by clicks: add, move with wrap-around, remove, flag',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await galleryPage(rig, browser, srv);
      const chosen = () => page.$$eval('#ajax_order td.tabsel a', (l) => l.map((a) => a.textContent));
      const click = async (selector, then, arg) => {
        await page.click(selector);
        await page.waitForFunction(then, arg);
      };
      await click('a[href*="\'order\',\'o\'"]', () => !!document.querySelector('a[href*="\'order\',\'a0\'"]'));
      for (const v of [0, 2, 4]) {
        await click(`a[href*="'order','a${v}'"]`, (x) => !!document.querySelector(`a[href*="'order','r${x}'"]`), v);
      }
      assert.deepStrictEqual(await chosen(), ['Alpha', 'Gamma', '<Epsilon>']);
      // The last moves right onto the first place; the first left onto the last.
      await page.click('a[href*="\'order\',\'+4\'"]');
      await page.waitForFunction(() => document.querySelector('#ajax_order td.tabsel a')?.textContent === '<Epsilon>');
      assert.deepStrictEqual(await chosen(), ['<Epsilon>', 'Gamma', 'Alpha']);
      await page.click('a[href*="\'order\',\'-4\'"]');
      await page.waitForFunction(() => document.querySelector('#ajax_order td.tabsel a')?.textContent === 'Alpha');
      assert.deepStrictEqual(await chosen(), ['Alpha', 'Gamma', '<Epsilon>']);
      await click('a[href*="\'order\',\'r2\'"]', () => !document.querySelector('a[href*="\'order\',\'r2\'"]'));
      await click('#ajax_order input[onclick*="\'t0\'"]', () => !!document.querySelector('a[href*="\'order\',\'r-2147483648\'"]'));
      await page.reload();
      assert.strictEqual(await page.textContent('#order'), '0*,4');
      assert.ok(await page.isChecked('#ajax_order input[type=checkbox]'));
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'crafted posts: jumps are clamped, copies only of table rows, calendar commands range-checked',
    run: async ({ srv, assert, rig }) => {
      const g = await httpGallery(rig, srv);
      // 25 rows at 10 a page: a jump beyond them shows the last page, rows 20 to 24.
      let html = await g.post({ vt: 'j999' });
      assert.ok(html.includes('name="vt_20_1"') && html.includes('name="vt_24_1"') && !html.includes('name="vt_19_1"'),
                'the last page is shown');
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
      // The ordered list adds nothing while its pop-up is closed; open, a
      // candidate once, nothing that is not one, and no fifth item.
      const before = /<code class="shown" id="order">([^<]*)<\/code>/.exec(html)[1];
      html = await g.post({ order: 'a2' });
      assert.ok(html.includes(`<code class="shown" id="order">${before}</code>`), 'closed: nothing added');
      for (const cmd of ['o', 'a2', 'a2', 'a9', 'a-1', 'a1', 'a0', 'a3', 'a4']) html = await g.post({ order: cmd });
      assert.ok(html.includes('<code class="shown" id="order">2,1,0,3</code>'), html.slice(-2000));
    },
  },
];
