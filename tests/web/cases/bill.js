// The call-charge application in Chromium: 130 records in three months at
// 20 rows, the month bar, the day filter of a call at 23:59:30, and a user
// without the right "bill" (the fixture switches on "app:bill_n").
'use strict';
const { execFileSync } = require('child_process');
const path = require('path');

function sqlite(srv, sql) {
  return execFileSync('sqlite3', [path.join(srv.folder, 'dbf', 'bill.db'), sql], { encoding: 'utf8' });
}

async function fillLogin(page, user, password) {
  await page.waitForSelector('input[name=user]');
  await page.fill('input[name=user]', user);
  await page.fill('input[name=pw]', password);
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
}

async function press(page, name) {
  await Promise.all([page.waitForNavigation(), page.click(`[href*="do_submit('${name}',"], [onclick*="do_submit('${name}',"]`)]);
}

function number(i) { return '0301' + String(i).padStart(4, '0'); }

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
