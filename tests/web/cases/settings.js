// The settings application in Chromium: the pages the side menu offers by
// the user's rights (administrator, "user"-right holder, plain user) and by
// the edition nvsock was built in (NV_WEB_EDITION), the user page, which
// never holds a password, and forged posts on it.
'use strict';
const { execFileSync } = require('child_process');
const path = require('path');
const { settingsPage } = require('./settings_helpers');

// users.xml of the server as xmllint formats it.
const usersXml = (srv) => execFileSync('xmllint', ['--format', path.join(srv.folder, 'users.xml')], { encoding: 'latin1' });
// A right of a user in users.xml ('' when not held).
const rightOf = (srv, user, right) => execFileSync(
  'xmllint', ['--xpath', `string(//user[name="${user}"]/right[@name="${right}"])`, path.join(srv.folder, 'users.xml')],
  { encoding: 'latin1' }).trim();

module.exports = [
  {
    name: 'the settings pages by the user\'s rights',
    run: async ({ srv, browser, assert, rig }) => {
      const all = ['PBX interface', 'Users and rights', 'User interface'];
      // The standard edition has the update and PBX code pages; the extended
      // edition has neither and titles the configuration page with remote access.
      const standardOnly = ['Update addresses', 'PBX code', 'Configuration files'];
      const extendedOnly = ['Configuration and remote access'];
      const extended = process.env.NV_WEB_EDITION === 'extended';
      const rows = [
        [srv.user, all.concat(extended ? extendedOnly : standardOnly), extended ? standardOnly : extendedOnly],
        ['manager', ['Users and rights'], ['PBX interface', 'User interface']],
        ['plain', ['You have no right to change the server settings.'], all],
      ];
      for (const [user, present, absent] of rows) {
        const { page } = await settingsPage(rig, browser, srv, user);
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
      const { page, sid } = await settingsPage(rig, browser, srv, srv.user);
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
  {
    name: 'forged posts of a "user"-right holder leave users.xml as it was',
    run: async ({ srv, browser, assert, rig }) => {
      const { page, sid } = await settingsPage(rig, browser, srv, 'manager');
      await page.goto(`${srv.base}/settings?NVSID=${sid}&jump_page=page_users`);
      await page.waitForSelector('input[name=um_4_0]', { state: 'attached' });
      const html = await page.content();
      assert.ok(!html.includes('value="webtest"'), 'the administrator is not listed');
      const before = usersXml(srv);
      const cookie = /name="post_cookie" value="(\d+)"/.exec(html)[1];
      // The administrator's password and rights, the manager's own "admin".
      const forged = { um_1_1: 'stolen', um_1_3: 'n', um_3_3: 's 10' };
      const r = await page.request.post(`${srv.base}/settings?NVSID=${sid}`, {
        form: Object.assign({ cur_page: 'page_users', post_cookie: cookie }, forged) });
      assert.strictEqual(r.status(), 200);
      assert.strictEqual(usersXml(srv), before);
      assert.strictEqual(rightOf(srv, 'manager', 'admin'), '');
      await page.context().close();
      // The administrator still logs in with his password.
      const admin = await settingsPage(rig, browser, srv, srv.user);
      await admin.page.context().close();
    },
  },
];
