// The login and the menu in Chromium: a page application sends the browser
// to the login and back, wrong passwords, stale session ids, and the
// menu's buttons by the user's rights (the fixture switches on "app:bill",
// "app:phone" and "app:contact").
'use strict';

const { fillLogin } = require('../rig');

async function menuButtons(page) {
  return page.evaluate(() => {
    const names = new Set();
    for (const e of document.querySelectorAll('[name^=app_]')) names.add(e.getAttribute('name'));
    return [...names].join(' ');
  });
}

module.exports = [
  {
    name: '/glossary leads to the login and back with a session id',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser);
      await page.goto(`${srv.base}/glossary`);
      await page.waitForURL(/\/login$/);
      await fillLogin(page, srv.user, srv.password);
      await page.waitForURL(/\/glossary\?NVSID=\d{32}$/);
      await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
      assert.strictEqual(await page.title(), 'Norvia Server - Help');
      assert.strictEqual(await page.evaluate(() => document.characterSet), 'ISO-8859-15');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a wrong password shows the form again, empty, with the error',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser);
      await page.goto(`${srv.base}/login`);
      await fillLogin(page, srv.user, 'wrong' + srv.password);
      await page.waitForSelector('input[name=user]');
      assert.ok((await page.content()).includes('The user name or the password is wrong.'));
      assert.strictEqual(await page.inputValue('input[name=user]'), '');
      assert.strictEqual(await page.inputValue('input[name=pw]'), '');
      // Then the right one: on to the menu.
      await fillLogin(page, srv.user, srv.password);
      await page.waitForURL(/\/menu\?NVSID=\d{32}$/);
      await page.context().close();
    },
  },
  {
    name: 'a stale session id shows "invalid" with its way back to the login',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser);
      await page.goto(`${srv.base}/login?NVSID=99999999999999999999999999999999`);
      await page.waitForSelector('span.error');
      assert.ok((await page.content()).includes('Your session is no longer valid.'));
      await Promise.all([page.waitForNavigation(), page.click('text=Go to the start page')]);
      await fillLogin(page, srv.user, srv.password);
      await page.waitForURL(/\/menu\?NVSID=\d{32}$/);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'the menu shows the buttons of the user\'s rights',
    run: async ({ srv, browser, assert, rig }) => {
      const rows = [
        [srv.user, 'app_nvcfg app_nvbill app_phone app_bill app_contact app_settings app_login'],
        ['biller', 'app_nvcfg app_nvbill app_phone app_bill app_contact app_login'],
        ['manager', 'app_nvcfg app_phone app_contact app_settings app_login'],
        ['plain', 'app_nvcfg app_phone app_contact app_login'],
        [null, 'app_nvcfg app_phone app_contact app_login'],
      ];
      for (const [user, expected] of rows) {
        const page = await rig.newPage(browser);
        if (user) {
          await page.goto(`${srv.base}/menu`);
          await fillLogin(page, user, srv.password);
          await page.waitForURL(/\/menu\?NVSID=\d{32}$/);
        } else {
          // A session without a login: the one the login page makes.
          await page.goto(`${srv.base}/login`);
          const action = await page.getAttribute('form[name=mainform]', 'action');
          await page.goto(`${srv.base}/menu?${/NVSID=\d+/.exec(action)[0]}`);
        }
        await page.waitForSelector('[name=app_nvcfg]', { state: 'attached' });
        assert.strictEqual(await menuButtons(page), expected, user || '(session only)');
        assert.ok((await page.content()).includes('Norvia Server Version 3.3.20'));
        await page.context().close();
      }
    },
  },
];
