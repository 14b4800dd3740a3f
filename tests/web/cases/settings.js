// The settings application in Chromium: the pages the side menu offers by
// the user's rights (administrator, "user"-right holder, plain user), and
// the user page, which never holds a password.
'use strict';

async function fillLogin(page, user, password) {
  await page.waitForSelector('input[name=user]');
  await page.fill('input[name=user]', user);
  await page.fill('input[name=pw]', password);
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
}

module.exports = [
  {
    name: 'the settings pages by the user\'s rights',
    run: async ({ srv, browser, assert, rig }) => {
      const all = ['PBX interface', 'Users and rights', 'User interface', 'Configuration files'];
      const rows = [
        [srv.user, all, []],
        ['manager', ['Users and rights'], ['PBX interface', 'User interface']],
        ['plain', ['You have no right to change the server settings.'], all],
      ];
      for (const [user, present, absent] of rows) {
        const page = await rig.newPage(browser);
        await page.goto(`${srv.base}/settings`);
        await fillLogin(page, user, srv.password);
        await page.waitForURL(/\/settings\?NVSID=\d{32}$/);
        await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
        const html = await page.content();
        for (const text of present) assert.ok(html.includes(text), `${user}: ${text}`);
        for (const text of absent) assert.ok(!html.includes(text), `${user}: no ${text}`);
        assert.deepStrictEqual(page.errors, [], user);
        await page.context().close();
      }
    },
  },
  {
    name: 'the user page lists the users without any password',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser);
      await page.goto(`${srv.base}/settings`);
      await fillLogin(page, srv.user, srv.password);
      await page.waitForURL(/\/settings\?NVSID=\d{32}$/);
      const sid = /NVSID=(\d{32})/.exec(page.url())[1];
      await page.goto(`${srv.base}/settings?NVSID=${sid}&jump_page=page_users`);
      await page.waitForSelector('input[type=password]', { state: 'attached' });
      const html = await page.content();
      for (const name of ['biller', 'manager', 'plain']) assert.ok(html.includes(`value="${name}"`), name);
      assert.ok(!html.includes(srv.password));
      for (const e of await page.$$('input[type=password]')) assert.strictEqual(await e.inputValue(), '');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
