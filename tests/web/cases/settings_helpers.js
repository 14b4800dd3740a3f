// Helpers of the settings cases: a browser page logged in at /settings.
'use strict';

// A new page logged in at /settings as the user: { page, sid }.
async function settingsPage(rig, browser, srv, user) {
  const page = await rig.newPage(browser);
  await page.goto(`${srv.base}/settings`);
  await rig.fillLogin(page, user, srv.password);
  await page.waitForURL(/\/settings\?NVSID=\d{32}$/);
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
  return { page, sid: /NVSID=(\d{32})/.exec(page.url())[1] };
}

module.exports = { settingsPage };
