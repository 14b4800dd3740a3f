// Helpers of the settings cases: a browser page logged in at /settings.
'use strict';

async function fillLogin(page, user, password) {
  await page.waitForSelector('input[name=user]');
  await page.fill('input[name=user]', user);
  await page.fill('input[name=pw]', password);
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
}

// A new page logged in at /settings as the user: { page, sid }.
async function settingsPage(rig, browser, srv, user) {
  const page = await rig.newPage(browser);
  await page.goto(`${srv.base}/settings`);
  await fillLogin(page, user, srv.password);
  await page.waitForURL(/\/settings\?NVSID=\d{32}$/);
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
  return { page, sid: /NVSID=(\d{32})/.exec(page.url())[1] };
}

module.exports = { settingsPage };
