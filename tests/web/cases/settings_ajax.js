// The ajax switch of the settings' user interface page in Chromium, on a
// server of its own (the switch holds for every page of the server): with
// it off, a click on a list item of the gallery posts the whole page; with
// it on again, the same click goes by an ajax request.
'use strict';
const fs = require('fs');
const path = require('path');
const { galleryPage } = require('./gallery_helpers');
const { settingsPage } = require('./settings_helpers');

// The requests a click makes: the kinds of the posts it sent.
async function postsOfClick(page, selector) {
  const kinds = [];
  const seen = (r) => { if (r.method() === 'POST') kinds.push(r.resourceType()); };
  page.on('request', seen);
  const answered = page.waitForResponse((r) => r.request().method() === 'POST');
  await page.click(selector);
  await answered;
  await page.waitForLoadState('load');
  page.off('request', seen);
  return kinds;
}

// Ticks or clears the ajax box of the settings page (it posts the page).
async function setAjax(page, on) {
  const box = '#cb_cfg_45';
  await page.waitForSelector(box);
  if ((await page.isChecked(box)) === on) return;
  await Promise.all([page.waitForNavigation(), page.click(box)]);
  await page.waitForSelector(box);
  if ((await page.isChecked(box)) !== on) throw new Error(`the ajax box did not turn ${on ? 'on' : 'off'}`);
}

module.exports = [
  {
    name: 'with ajax off the pages post without ajax; on again, by ajax',
    run: async ({ srv, browser, assert, rig }) => {
      const { page: settings, sid } = await settingsPage(rig, browser, srv, srv.user);
      await settings.goto(`${srv.base}/settings?NVSID=${sid}&jump_page=page_ui`);
      assert.ok(await settings.isChecked('#cb_cfg_45'), 'ajax is on by default');
      const ini = () => fs.readFileSync(path.join(srv.folder, 'nvsock.ini'), 'latin1');
      const item = (i) => `a[href*="'months','s%20${i}'"]`;
      const { page, sid: gallerySid } = await galleryPage(rig, browser, srv);
      for (const [on, kind, stored] of [[false, 'document', /\najax=0\r?\n/], [true, 'xhr', /\najax=1\r?\n/]]) {
        await setAjax(settings, on);
        assert.match(ini(), stored);
        // The gallery page drawn anew under the switch.
        await page.goto(`${srv.base}/uitest?NVSID=${gallerySid}`);
        const kinds = await postsOfClick(page, item(on ? 1 : 0));
        assert.deepStrictEqual(kinds, [kind], `ajax ${on ? 'on' : 'off'}: ${kinds}`);
      }
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
      assert.deepStrictEqual(settings.errors, []);
      await settings.context().close();
    },
  },
];
