// The call-charge application in Chromium: 130 records in three months at
// 20 rows, the month bar, the day filter of a call at 23:59:30, archives with
// moves and a project assignment, a non-administrator's forged posts, the
// carrier box, and a user without the right "bill" (the fixture switches on
// "app:bill_n").
'use strict';
const { execFileSync } = require('child_process');
const path = require('path');
const { fillLogin } = require('../rig');

function sqlite(srv, sql) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(srv.folder, 'dbf', 'bill.db'), sql], { encoding: 'utf8' });
}

async function press(page, name) {
  await Promise.all([page.waitForNavigation(), page.click(`[href*="do_submit('${name}',"], [onclick*="do_submit('${name}',"]`)]);
}

// Any button or link of the widget, with or without a confirmation (which
// is accepted). The element's own click: image-only links have no size here,
// since the test's web root has few of an installation's images.
async function pressAny(page, name) {
  const link = page.locator(`[href*="('${name}',"], [onclick*="('${name}',"]`).first();
  await Promise.all([page.waitForNavigation(), link.evaluate((e) => e.click())]);
}

function number(i) { return '0301' + String(i).padStart(4, '0'); }

// A fresh standard table of [id, time, carrier] rows (number from the id,
// extension 21) and no filters.
function records(rows) {
  let sql = 'DELETE FROM stdbill; DELETE FROM filter; BEGIN;';
  for (const [id, time, carrier] of rows)
    sql += `INSERT INTO stdbill (id, "time", number, "user", carrier, oldflag, project_id) VALUES (${id}, '${time}', '${number(id)}', 21, '${carrier}', 1, 0);`;
  return sql + 'COMMIT;';
}

async function open(rig, browser, srv, user) {
  const page = await rig.newPage(browser, { viewport: { width: 1280, height: 560 } });
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(`${srv.base}/bill`);
  await page.waitForURL(/\/login$/);
  await fillLogin(page, user, srv.password);
  await page.waitForURL(/\/bill\?NVSID=\d{32}$/);
  return page;
}

// The number of records in a table.
function count(srv, table) { return sqlite(srv, `SELECT count(*) FROM ${table};`).trim(); }

module.exports = [
  {
    name: '130 records at 20 rows: the newest page, the month bar and a day filter',
    run: async ({ srv, browser, assert, rig }) => {
      let sql = 'DELETE FROM stdbill; DELETE FROM filter; BEGIN;';
      for (let i = 0; i < 130; i++) {
        const month = i < 50 ? 1 : i < 90 ? 2 : 3;
        const k = i < 50 ? i : i < 90 ? i - 50 : i - 90;
        const time = `2006-0${month}-${String(1 + Math.floor(k / 2)).padStart(2, '0')} ${k % 2 ? '12' : '00'}:00:00`;
        sql += `INSERT INTO stdbill (id, "time", number, "user", oldflag) VALUES (${i}, '${time}', '${number(i)}', 21, 1);`;
      }
      sql += `INSERT INTO stdbill (id, "time", number, "user", oldflag) VALUES (999, '2006-03-26 23:59:30', '09119999', 21, 0);`;
      sqlite(srv, sql + 'COMMIT;');
      // 560 pixels of window: (560 - 160) / 20 = 20 rows.
      const page = await rig.newPage(browser, { viewport: { width: 1280, height: 560 } });
      await page.goto(`${srv.base}/bill`);
      await page.waitForURL(/\/login$/);
      await fillLogin(page, srv.user, srv.password);
      await page.waitForURL(/\/bill\?NVSID=\d{32}$/);
      await press(page, 'view_mode_0');  // the browser reports its height with the post
      const html = await page.content();
      assert.ok(html.includes('09119999'));
      assert.ok(html.includes(number(111)) && !html.includes(number(110)), 'the last 20 records');
      assert.strictEqual(await page.getAttribute('[onclick*="month_last"]', 'class'), 'bingosel');
      // The day of the 23:59:30 call keeps it.
      await press(page, 'r19_day');
      assert.strictEqual(sqlite(srv, 'SELECT p1, p2 FROM filter;'), '2006-03-26 00:00:00|2006-03-26 23:59:59\n');
      assert.ok((await page.content()).includes('09119999'));
      await press(page, 'r0_day');
      assert.strictEqual(sqlite(srv, 'SELECT count(*) FROM filter;'), '1\n');
      // January from the month bar.
      await press(page, 'disable_all');
      await press(page, 'month_0');
      const january = await page.content();
      assert.ok(january.includes(number(0)) && january.includes(number(19)) && !january.includes(number(20)));
      // The images are web-root files of an installation; no script error.
      assert.deepStrictEqual(page.errors.filter((e) => !e.startsWith('Failed to load resource')), []);
      await page.context().close();
    },
  },
  {
    name: 'archives: create, move, a project on the archive, move back over duplicates, delete',
    timeout: 120000,
    run: async ({ srv, browser, assert, rig }) => {
      // 10 records in January, 20 in February 2006.
      const rows = [];
      for (let i = 0; i < 30; i++) rows.push([i, `2006-0${i < 10 ? 1 : 2}-${String(1 + (i % 10)).padStart(2, '0')} 10:00:00`, '']);
      sqlite(srv, records(rows));
      const page = await open(rig, browser, srv, srv.user);
      await pressAny(page, 'vtcgl_profi_so');
      assert.ok((await page.content()).includes('PBX charge memory'), 'the ring-buffer box of administrators');
      await pressAny(page, 'archive_create');
      await page.fill('input[name=arch_2_name]', 'Old calls');
      await pressAny(page, 'arch_2_ok');
      assert.strictEqual(sqlite(srv, 'SELECT archivename, tablename FROM archive WHERE id > 1;'), 'Old calls|arch_2\n');
      // January's records into the archive.
      await press(page, 'month_0');
      await press(page, 'r0_month');
      await pressAny(page, 'arch_2_move');
      assert.deepStrictEqual([count(srv, 'arch_2'), count(srv, 'stdbill')], ['10', '20']);
      // Four of them read again, then the archive shown gets a project.
      sqlite(srv, 'INSERT INTO stdbill SELECT * FROM arch_2 WHERE id BETWEEN 5 AND 8;');
      await press(page, 'arch_2_select');
      await pressAny(page, 'vtcgl_profi_so');
      await press(page, 'project_ewer');
      await page.fill('input[name=project_ewer_value]', '55');
      await pressAny(page, 'r0_pick');
      assert.strictEqual(sqlite(srv, 'SELECT count(*) FROM arch_2 WHERE project_id=55;'), '1\n');
      assert.strictEqual(sqlite(srv, 'SELECT count(*) FROM stdbill WHERE project_id=55;'), '0\n');
      // Back into the standard table over the copies: every record once.
      await pressAny(page, 'vtcgl_profi_so');
      await pressAny(page, 'arch_0_move');
      assert.strictEqual(sqlite(srv, 'SELECT count(*), count(DISTINCT id), sum(project_id=55) FROM stdbill;'), '30|30|1\n');
      assert.strictEqual(count(srv, 'arch_2'), '0');
      await pressAny(page, 'arch_2_delete');
      assert.strictEqual(sqlite(srv, "SELECT count(*) FROM archive; SELECT count(*) FROM sqlite_master WHERE name='arch_2';"), '2\n0\n');
      await page.context().close();
    },
  },
  {
    name: "a non-administrator's forged administrator posts change nothing",
    timeout: 120000,
    run: async ({ srv, browser, assert, rig }) => {
      const rows = [];
      for (let i = 0; i < 10; i++) rows.push([i, `2006-01-${String(1 + i).padStart(2, '0')} 10:00:00`, '']);
      sqlite(srv, records(rows));
      const admin = await open(rig, browser, srv, srv.user);
      await pressAny(admin, 'vtcgl_profi_so');
      await pressAny(admin, 'archive_create');
      await admin.fill('input[name=arch_2_name]', 'Kept');
      await pressAny(admin, 'arch_2_ok');
      const before = sqlite(srv, "SELECT count(*) FROM stdbill; SELECT count(*) FROM archive; SELECT count(*) FROM sqlite_master WHERE name='arch_2';");
      assert.strictEqual(before, '10\n3\n1\n');
      const page = await open(rig, browser, srv, 'biller');
      await pressAny(page, 'vtcgl_profi_so');
      let html = await page.content();
      assert.ok(!html.includes('PBX charge memory') && !html.includes('del_rec'), 'no administrator widgets');
      const action = await page.$eval('form[name=mainform]', (f) => f.action);
      for (const forged of [{ arch_2_delete: '1' }, { del_rec: '1' }, { arch_0_move: '1' }, { arch_1_move: '1' },
        { archive_create: '1' }, { ring_clear: '1' }]) {
        const form = { cur_page: /name="cur_page" value="([^"]*)"/.exec(html)[1],
          post_cookie: /name="post_cookie" value="([^"]*)"/.exec(html)[1], page_height: '560', ...forged };
        const reply = await page.request.post(action, { form });
        assert.strictEqual(reply.status(), 200);
        html = await reply.text();
      }
      assert.strictEqual(sqlite(srv, "SELECT count(*) FROM stdbill; SELECT count(*) FROM archive; SELECT count(*) FROM sqlite_master WHERE name='arch_2';"), before);
      assert.strictEqual(count(srv, 'trash'), '0');
      await page.context().close();
      await press(admin, 'view_mode_0');
      await pressAny(admin, 'arch_2_delete');
      assert.strictEqual(count(srv, 'archive'), '2');
      await admin.context().close();
    },
  },
  {
    name: 'the carrier box lists the carriers of the table and narrows the list',
    run: async ({ srv, browser, assert, rig }) => {
      const rows = [];
      for (let i = 0; i < 12; i++) rows.push([i, `2006-01-${String(1 + i).padStart(2, '0')} 10:00:00`, i < 5 ? '01010' : '01088']);
      sqlite(srv, records(rows));
      const page = await open(rig, browser, srv, srv.user);
      await press(page, 'flt_carrier_auto');
      assert.strictEqual(sqlite(srv, "SELECT p1, active FROM filter WHERE \"type\"=3 ORDER BY id;"), '01010|0\n01088|0\n');
      await press(page, 'flt_carrier_0_on');
      const html = await page.content();
      for (let i = 0; i < 12; i++) assert.strictEqual(html.includes(number(i)), i < 5, number(i));
      assert.ok(html.includes('5 records'));
      await page.context().close();
    },
  },
  {
    name: 'a user without the right "bill" sees no records',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser);
      await page.goto(`${srv.base}/bill`);
      await page.waitForURL(/\/login$/);
      await fillLogin(page, 'plain', srv.password);
      await page.waitForURL(/\/bill\?NVSID=\d{32}$/);
      const html = await page.content();
      assert.ok(html.includes('You have no right'));
      assert.ok(!html.includes(number(129)));
      await page.context().close();
    },
  },
];
